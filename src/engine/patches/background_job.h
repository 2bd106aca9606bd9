// Work a patch hands to a thread of its own (downloads, directory scans) so that no frame waits for
// it. The frame starts a job and later takes its result without blocking: the worker publishes it
// through an atomic flag. A job started while another runs cancels the older one, whose thread is
// joined once it has noticed, or when the patch goes away.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace vp::engine {

template <class Result>
class BackgroundJob {
 public:
  using Work = std::function<Result(const std::atomic<bool>& cancelled)>;

  BackgroundJob() = default;
  BackgroundJob(const BackgroundJob&) = delete;
  BackgroundJob& operator=(const BackgroundJob&) = delete;
  ~BackgroundJob() {
    if (current_) current_->cancelled = true;
    for (auto& r : retired_) r->cancelled = true;
    if (current_ && current_->thread.joinable()) current_->thread.join();
    for (auto& r : retired_)
      if (r->thread.joinable()) r->thread.join();
  }

  void start(Work work) {
    reap();
    if (current_) {
      current_->cancelled = true;
      retired_.push_back(std::move(current_));
    }
    auto job = std::make_unique<Job>();
    Job* j = job.get();
    j->thread = std::thread([j, work = std::move(work)] {
      j->result = work(j->cancelled);
      j->done.store(true, std::memory_order_release);
    });
    current_ = std::move(job);
  }

  bool busy() const noexcept { return current_ && !current_->done.load(std::memory_order_acquire); }

  // The finished job's result, once; nothing while it runs or when none was started.
  std::optional<Result> take() {
    if (!current_ || !current_->done.load(std::memory_order_acquire)) return std::nullopt;
    current_->thread.join();  // finished: returns at once
    std::optional<Result> r = std::move(current_->result);
    current_.reset();
    reap();
    return r;
  }

 private:
  struct Job {
    std::thread thread;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> done{false};
    std::optional<Result> result;
  };
  // Joins the cancelled jobs that have ended.
  void reap() {
    for (size_t i = 0; i < retired_.size();) {
      if (retired_[i]->done.load(std::memory_order_acquire)) {
        retired_[i]->thread.join();
        retired_.erase(retired_.begin() + long(i));
      } else {
        ++i;
      }
    }
  }
  std::unique_ptr<Job> current_;
  std::vector<std::unique_ptr<Job>> retired_;
};

}  // namespace vp::engine
