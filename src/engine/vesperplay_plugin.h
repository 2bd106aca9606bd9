/* The engine's plug-in interface. A plug-in is a bundle (Name.plugin/Contents/Info.plist with
 * Contents/MacOS/<library>, or a bare shared library) whose library exports one C entry point,
 * vesperplay_plugin_register, called once after loading. It registers its patch classes through the
 * host table it is given. Everything a plug-in sees is plain C so that it can be built with any
 * compiler; values cross as doubles, strings and opaque handles. */
#ifndef VESPERPLAY_PLUGIN_H
#define VESPERPLAY_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VP_PLUGIN_API_VERSION 1

typedef enum vp_port_type {
  VP_PORT_NUMBER = 0,
  VP_PORT_INDEX = 1,
  VP_PORT_BOOLEAN = 2,
  VP_PORT_STRING = 3,
  VP_PORT_COLOR = 4
} vp_port_type;

typedef enum vp_patch_kind {
  VP_PATCH_PROCESSOR = 0,
  VP_PATCH_PROVIDER = 1,
  VP_PATCH_CONSUMER = 2
} vp_patch_kind;

/* A running instance as the engine sees it: port values are read and written by index, in the
 * order the ports were declared. */
typedef struct vp_patch_io {
  void* engine; /* opaque */
  double (*get_number)(void* engine, int input);
  const char* (*get_string)(void* engine, int input); /* valid until the execute call returns */
  void (*get_color)(void* engine, int input, float rgba[4]);
  void (*set_number)(void* engine, int output, double value);
  void (*set_string)(void* engine, int output, const char* utf8);
  void (*set_color)(void* engine, int output, const float rgba[4]);
} vp_patch_io;

typedef struct vp_port_decl {
  const char* key; /* the port's name, as connections in a composition refer to it */
  vp_port_type type;
  double default_number;
  const char* default_string; /* may be NULL */
} vp_port_decl;

typedef struct vp_patch_class {
  const char* class_name; /* e.g. "MyPlugInPatch"; also matched against a plug-in node's identifier */
  vp_patch_kind kind;
  const vp_port_decl* inputs;
  int input_count;
  const vp_port_decl* outputs;
  int output_count;
  /* Per-instance state; create may return NULL when the patch keeps none. */
  void* (*create)(void);
  void (*destroy)(void* instance);
  /* One evaluation at `time` seconds. Return 0 on failure (outputs keep their values). */
  int (*execute)(void* instance, const vp_patch_io* io, double time);
} vp_patch_class;

typedef struct vp_plugin_host {
  int api_version;
  /* Copies what it needs from `cls`; returns 0 when the description is invalid. */
  int (*register_patch_class)(void* host, const vp_patch_class* cls);
  void* host; /* opaque, passed back */
} vp_plugin_host;

/* Exported by every plug-in library. Returns 0 on success. */
typedef int (*vesperplay_plugin_register_fn)(const vp_plugin_host* host);
#define VESPERPLAY_PLUGIN_ENTRY "vesperplay_plugin_register"

#ifdef __cplusplus
}
#endif

#endif
