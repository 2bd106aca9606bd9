#include "tools/shot/video_encoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/file_io.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace vp::shot {

namespace {

// Quality and speed: a recording must keep pace with rendering (readback and encoding overlap it),
// and still look clean on the web. These settings encode 720p60 faster than llvmpipe renders it.
constexpr const char* kH264Preset = "ultrafast";
constexpr const char* kH264Crf = "20";
constexpr const char* kVp9Crf = "32";
constexpr const char* kVp9Speed = "8";
// A GIF's palette comes from all its pictures, which the palette filter holds until the end; past
// this many bytes of pictures each frame gets its own palette instead, so memory stays bounded.
constexpr int64_t kGifWholePaletteBudget = int64_t(1) << 30;

// FFmpeg's own log would interleave its chatter with our messages; its last error is kept instead
// and told as the reason of a failure.
std::mutex libraryErrorMutex;
std::string libraryError;

void keepLibraryErrors(void* context, int level, const char* format, va_list arguments) {
  if (level > AV_LOG_ERROR) return;
  char line[512];
  int prefix = 1;
  av_log_format_line2(context, level, format, arguments, line, sizeof line, &prefix);
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  std::lock_guard<std::mutex> lock(libraryErrorMutex);
  libraryError = text;
}

std::string averror(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, text, sizeof text);
  std::lock_guard<std::mutex> lock(libraryErrorMutex);
  std::string message = text;
  if (!libraryError.empty()) message += " (" + libraryError + ")";
  libraryError.clear();
  return message;
}

struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

}  // namespace

const char* videoFormatName(VideoFormat format) {
  switch (format) {
    case VideoFormat::Mp4:
      return "H.264";
    case VideoFormat::WebM:
      return "VP9";
    case VideoFormat::Gif:
      return "GIF";
  }
  return "video";
}

struct VideoEncoder::State {
  VideoSettings settings;
  std::string path, temporary;
  int width = 0, height = 0;  // as encoded
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* scaler = nullptr;
  FramePtr yuv;  // reused picture for H.264 and VP9
  // The picture as packed B, G, R bytes: swscale converts that layout to 4:2:0 through a fast path of
  // its own, three times quicker than from four-byte pixels, which matters as much as the encoder.
  std::vector<uint8_t> bgr;
  AVFilterGraph* graph = nullptr;  // GIF: palette making and mapping
  AVFilterContext* source = nullptr;
  AVFilterContext* sink = nullptr;
  FramePtr filtered;
  int64_t nextPts = 0;
  bool headerWritten = false;
  bool finished = false;

  ~State() {
    sws_freeContext(scaler);
    avfilter_graph_free(&graph);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    if (format) {
      if (format->pb) avio_closep(&format->pb);
      avformat_free_context(format);
    }
    if (!finished && !temporary.empty()) ::unlink(temporary.c_str());
  }

  // Every packet the encoder has ready goes into the file.
  bool drainPackets(std::string* error) {
    for (;;) {
      const int r = avcodec_receive_packet(codec, packet);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) {
        *error = "encoding failed: " + averror(r);
        return false;
      }
      // Each picture lasts one frame, so the last one has a length too and the file's duration
      // is frames / rate.
      if (packet->duration == 0) packet->duration = 1;
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      const int w = av_interleaved_write_frame(format, packet);
      if (w < 0) {
        *error = "cannot write " + path + ": " + averror(w);
        return false;
      }
    }
  }

  bool sendToEncoder(AVFrame* frame, std::string* error) {
    const int r = avcodec_send_frame(codec, frame);
    if (r < 0 && r != AVERROR_EOF) {
      *error = "encoding failed: " + averror(r);
      return false;
    }
    return drainPackets(error);
  }

  // GIF: what the palette filters have finished goes to the encoder.
  bool drainFilters(std::string* error) {
    for (;;) {
      const int r = av_buffersink_get_frame(sink, filtered.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) {
        *error = "making the GIF palette failed: " + averror(r);
        return false;
      }
      const bool ok = sendToEncoder(filtered.get(), error);
      av_frame_unref(filtered.get());
      if (!ok) return false;
    }
  }
};

namespace {

// The hidden file the video is written to until it is complete: in the destination's folder so
// that the final rename stays on one file system.
bool makeTemporary(const std::string& path, std::string* temporary, std::string* error) {
  std::string why;
  if (!foundation::mayWriteOver(path, &why)) {
    *error = why.empty() ? path + ": cannot be replaced" : why;
    return false;
  }
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = path + ": cannot write: " + std::strerror(errno ? errno : ENOTDIR);
    return false;
  }
  std::string pattern = folder + "/." + name + ".XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    *error = path + ": cannot write: " + std::strerror(errno);
    return false;
  }
  // The video gets the permissions any new file of the user's would, not mkstemp's private ones.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  ::close(fd);
  *temporary = pattern;
  return true;
}

}  // namespace

VideoEncoder::VideoEncoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
VideoEncoder::~VideoEncoder() = default;

int VideoEncoder::encodedWidth() const { return state_->width; }
int VideoEncoder::encodedHeight() const { return state_->height; }
std::string VideoEncoder::codecName() const { return state_->codec->codec->name; }

std::unique_ptr<VideoEncoder> VideoEncoder::open(const std::string& path, const VideoSettings& settings,
                                                 std::string* error) {
  static std::once_flag quietLibrary;
  std::call_once(quietLibrary, [] { av_log_set_callback(keepLibraryErrors); });
  auto s = std::make_unique<State>();
  s->settings = settings;
  s->path = path;
  const bool gif = settings.format == VideoFormat::Gif;
  // 4:2:0 chroma covers pixels in pairs: an odd last column or row is left out rather than stretched.
  s->width = gif ? settings.width : settings.width & ~1;
  s->height = gif ? settings.height : settings.height & ~1;
  if (s->width < 2 || s->height < 2) {
    *error = std::string(videoFormatName(settings.format)) + " needs a picture of at least 2x2 pixels";
    return nullptr;
  }

  const AVCodec* encoder = nullptr;
  const char* muxer = nullptr;
  switch (settings.format) {
    case VideoFormat::Mp4:
      muxer = "mp4";
      encoder = avcodec_find_encoder_by_name("libx264");
      if (!encoder) {
        *error = "this FFmpeg has no H.264 encoder (libx264); write a .webm (VP9) or .gif instead";
        return nullptr;
      }
      break;
    case VideoFormat::WebM:
      muxer = "webm";
      encoder = avcodec_find_encoder_by_name("libvpx-vp9");
      if (!encoder) {
        *error = "this FFmpeg has no VP9 encoder (libvpx-vp9); write an .mp4 (H.264) or .gif instead";
        return nullptr;
      }
      break;
    case VideoFormat::Gif:
      muxer = "gif";
      encoder = avcodec_find_encoder(AV_CODEC_ID_GIF);
      if (!encoder) {
        *error = "this FFmpeg has no GIF encoder; write an .mp4 or .webm instead";
        return nullptr;
      }
      break;
  }

  if (!makeTemporary(path, &s->temporary, error)) return nullptr;

  int r = avformat_alloc_output_context2(&s->format, nullptr, muxer, s->temporary.c_str());
  if (r < 0 || !s->format) {
    *error = std::string("cannot make a ") + muxer + " file: " + averror(r);
    return nullptr;
  }
  s->codec = avcodec_alloc_context3(encoder);
  s->packet = av_packet_alloc();
  s->filtered.reset(av_frame_alloc());
  if (!s->codec || !s->packet || !s->filtered) {
    *error = "out of memory";
    return nullptr;
  }
  const AVRational rate = av_d2q(settings.fps, 100000);
  AVCodecContext* c = s->codec;
  c->width = s->width;
  c->height = s->height;
  c->time_base = av_inv_q(rate);
  c->framerate = rate;
  c->sample_aspect_ratio = AVRational{1, 1};
  c->thread_count = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  if (s->format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* codecOptions = nullptr;
  if (gif) {
    c->pix_fmt = AV_PIX_FMT_PAL8;
  } else {
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // Rendered pictures are sRGB; HD video is BT.709 in limited range, tagged so players agree.
    c->colorspace = AVCOL_SPC_BT709;
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->color_range = AVCOL_RANGE_MPEG;
    c->gop_size = std::max(1, static_cast<int>(settings.fps * 2));  // a key frame every 2 s for seeking
    if (settings.format == VideoFormat::Mp4) {
      av_dict_set(&codecOptions, "preset", kH264Preset, 0);
      av_dict_set(&codecOptions, "crf", kH264Crf, 0);
    } else {
      c->bit_rate = 0;  // constant quality
      av_dict_set(&codecOptions, "crf", kVp9Crf, 0);
      av_dict_set(&codecOptions, "deadline", "realtime", 0);
      av_dict_set(&codecOptions, "cpu-used", kVp9Speed, 0);
      av_dict_set(&codecOptions, "row-mt", "1", 0);
    }
  }
  r = avcodec_open2(c, encoder, &codecOptions);
  av_dict_free(&codecOptions);
  if (r < 0) {
    *error = std::string("cannot start the ") + videoFormatName(settings.format) + " encoder at " +
             std::to_string(s->width) + "x" + std::to_string(s->height) + ": " + averror(r);
    return nullptr;
  }
  s->stream = avformat_new_stream(s->format, nullptr);
  if (!s->stream || avcodec_parameters_from_context(s->stream->codecpar, c) < 0) {
    *error = "out of memory";
    return nullptr;
  }
  s->stream->time_base = c->time_base;
  s->stream->avg_frame_rate = rate;

  if (gif) {
    const int64_t pictureBytes = int64_t(s->width) * s->height * 4;
    const bool onePalette = settings.expectedFrames * pictureBytes <= kGifWholePaletteBudget;
    // One palette for the whole animation keeps colours from flickering between frames; a long
    // one gets a palette per frame so that nothing has to be held until the end.
    const char* chain =
        onePalette
            ? "split[a][b];[a]palettegen=stats_mode=full[p];[b][p]paletteuse=dither=sierra2_4a"
            : "split[a][b];[a]palettegen=stats_mode=single[p];[b][p]paletteuse=new=1:dither=sierra2_4a";
    s->graph = avfilter_graph_alloc();
    char args[256];
    snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=1/1", s->width,
             s->height, AV_PIX_FMT_RGB0, c->time_base.num, c->time_base.den);
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    const enum AVPixelFormat palette[] = {AV_PIX_FMT_PAL8, AV_PIX_FMT_NONE};
    r = !s->graph || !outputs || !inputs ? AVERROR(ENOMEM) : 0;
    if (r >= 0)
      r = avfilter_graph_create_filter(&s->source, avfilter_get_by_name("buffer"), "in", args, nullptr,
                                       s->graph);
    if (r >= 0)
      r = avfilter_graph_create_filter(&s->sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                       s->graph);
    if (r >= 0)
      r = av_opt_set_int_list(s->sink, "pix_fmts", palette, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
    if (r >= 0) {
      outputs->name = av_strdup("in");
      outputs->filter_ctx = s->source;
      inputs->name = av_strdup("out");
      inputs->filter_ctx = s->sink;
      r = avfilter_graph_parse_ptr(s->graph, chain, &inputs, &outputs, nullptr);
    }
    if (r >= 0) r = avfilter_graph_config(s->graph, nullptr);
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (r < 0) {
      *error = "cannot set up the GIF palette filters (libavfilter): " + averror(r);
      return nullptr;
    }
  } else {
    s->scaler = sws_getContext(s->width, s->height, AV_PIX_FMT_BGR24, s->width, s->height, AV_PIX_FMT_YUV420P,
                               SWS_BILINEAR, nullptr, nullptr, nullptr);
    s->bgr.resize(static_cast<size_t>(s->width) * s->height * 3);
    s->yuv.reset(av_frame_alloc());
    if (!s->scaler || !s->yuv) {
      *error = "out of memory";
      return nullptr;
    }
    sws_setColorspaceDetails(s->scaler, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                             sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
    s->yuv->format = AV_PIX_FMT_YUV420P;
    s->yuv->width = s->width;
    s->yuv->height = s->height;
    if (av_frame_get_buffer(s->yuv.get(), 0) < 0) {
      *error = "out of memory";
      return nullptr;
    }
  }

  // "file:" keeps a name with a colon in it from being read as a protocol.
  r = avio_open(&s->format->pb, ("file:" + s->temporary).c_str(), AVIO_FLAG_WRITE);
  if (r < 0) {
    *error = path + ": cannot write: " + averror(r);
    return nullptr;
  }
  AVDictionary* muxerOptions = nullptr;
  // The index goes first, so a browser plays the clip before it has all of it.
  if (settings.format == VideoFormat::Mp4) av_dict_set(&muxerOptions, "movflags", "+faststart", 0);
  r = avformat_write_header(s->format, &muxerOptions);
  av_dict_free(&muxerOptions);
  if (r < 0) {
    *error = path + ": cannot write the header: " + averror(r);
    return nullptr;
  }
  s->headerWritten = true;
  return std::unique_ptr<VideoEncoder>(new VideoEncoder(std::move(s)));
}

bool VideoEncoder::encode(const uint8_t* rgba, int stride, std::string* error) {
  State& s = *state_;
  if (s.graph) {
    FramePtr frame(av_frame_alloc());
    if (!frame) return *error = "out of memory", false;
    frame->format = AV_PIX_FMT_RGB0;
    frame->width = s.width;
    frame->height = s.height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return *error = "out of memory", false;
    av_image_copy_plane(frame->data[0], frame->linesize[0], rgba, stride, s.width * 4, s.height);
    frame->pts = s.nextPts++;
    const int r = av_buffersrc_add_frame_flags(s.source, frame.get(), 0);
    if (r < 0) return *error = "making the GIF palette failed: " + averror(r), false;
    if (!s.drainFilters(error)) return false;
  } else {
    const int w = av_frame_make_writable(s.yuv.get());
    if (w < 0) return *error = "out of memory", false;
    const size_t rowBytes = static_cast<size_t>(s.width) * 3;
    for (int y = 0; y < s.height; ++y) {
      const uint8_t* in = rgba + static_cast<size_t>(y) * stride;
      uint8_t* out = s.bgr.data() + y * rowBytes;
      for (int x = 0; x < s.width; ++x) {
        out[3 * x] = in[4 * x + 2];
        out[3 * x + 1] = in[4 * x + 1];
        out[3 * x + 2] = in[4 * x];
      }
    }
    const uint8_t* planes[1] = {s.bgr.data()};
    const int strides[1] = {static_cast<int>(rowBytes)};
    sws_scale(s.scaler, planes, strides, 0, s.height, s.yuv->data, s.yuv->linesize);
    s.yuv->pts = s.nextPts++;
    if (!s.sendToEncoder(s.yuv.get(), error)) return false;
  }
  ++frames_;
  return true;
}

bool VideoEncoder::finish(std::string* error) {
  State& s = *state_;
  if (frames_ == 0) {
    *error = "no picture was recorded; nothing written";
    return false;
  }
  if (s.graph) {
    const int r = av_buffersrc_add_frame_flags(s.source, nullptr, 0);
    if (r < 0) return *error = "making the GIF palette failed: " + averror(r), false;
    if (!s.drainFilters(error)) return false;
  }
  if (!s.sendToEncoder(nullptr, error)) return false;
  int r = av_write_trailer(s.format);
  if (r < 0) return *error = "cannot finish " + s.path + ": " + averror(r), false;
  avio_flush(s.format->pb);
  if (s.format->pb->error < 0)
    return *error = "cannot write " + s.path + ": " + averror(s.format->pb->error), false;
  r = avio_closep(&s.format->pb);
  if (r < 0) return *error = "cannot write " + s.path + ": " + averror(r), false;
  // On disk before it takes the name, as every other file this program writes.
  const int fd = ::open(s.temporary.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  if (::rename(s.temporary.c_str(), s.path.c_str()) != 0) {
    *error = s.path + ": cannot write: " + std::strerror(errno);
    return false;
  }
  s.finished = true;
  return true;
}

}  // namespace vp::shot
