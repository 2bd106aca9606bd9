#include "engine/gl/shader.h"

#include <epoxy/gl.h>

#include <vector>

namespace vp::engine::gl {

namespace {

std::string shaderLog(GLuint shader) {
  GLint length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  std::vector<char> text(static_cast<size_t>(length > 0 ? length : 1), '\0');
  glGetShaderInfoLog(shader, static_cast<GLsizei>(text.size()), nullptr, text.data());
  return text.data();
}

std::string programLog(GLuint program) {
  GLint length = 0;
  glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
  std::vector<char> text(static_cast<size_t>(length > 0 ? length : 1), '\0');
  glGetProgramInfoLog(program, static_cast<GLsizei>(text.size()), nullptr, text.data());
  return text.data();
}

GLuint compile(GLenum stage, const std::string& source, std::string* log) {
  GLuint shader = glCreateShader(stage);
  const char* text = source.c_str();
  const GLint length = static_cast<GLint>(source.size());
  glShaderSource(shader, 1, &text, &length);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    if (log)
      *log = std::string(stage == GL_VERTEX_SHADER ? "vertex" : "fragment") + " shader: " + shaderLog(shader);
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

}  // namespace

ShaderProgram::~ShaderProgram() { destroy(); }

void ShaderProgram::destroy() {
  if (program_) glDeleteProgram(program_);
  program_ = 0;
}

bool ShaderProgram::build(const std::string& vertexSource, const std::string& fragmentSource,
                          std::string* log) {
  destroy();
  if (vertexSource.empty() && fragmentSource.empty()) {
    if (log) *log = "no shader source";
    return false;
  }
  GLuint vertex = 0, fragment = 0;
  if (!vertexSource.empty() && !(vertex = compile(GL_VERTEX_SHADER, vertexSource, log))) return false;
  if (!fragmentSource.empty() && !(fragment = compile(GL_FRAGMENT_SHADER, fragmentSource, log))) {
    if (vertex) glDeleteShader(vertex);
    return false;
  }
  GLuint program = glCreateProgram();
  if (vertex) glAttachShader(program, vertex);
  if (fragment) glAttachShader(program, fragment);
  glLinkProgram(program);
  // Shaders are only flagged for deletion; the program keeps them alive as long as it needs them.
  if (vertex) glDeleteShader(vertex);
  if (fragment) glDeleteShader(fragment);
  GLint ok = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    if (log) *log = "link: " + programLog(program);
    glDeleteProgram(program);
    return false;
  }
  program_ = program;
  return true;
}

void ShaderProgram::use() const { glUseProgram(program_); }

int ShaderProgram::uniformLocation(const char* name) const {
  return program_ ? glGetUniformLocation(program_, name) : -1;
}

}  // namespace vp::engine::gl
