// Owning handles of GLib and GTK objects and values: one reference each, dropped when the handle goes.
#pragma once

#include <glib-object.h>

#include <memory>

namespace vostal::shell {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};

// Holds one reference of a GObject.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already owns (a "transfer full" return).
template <class T>
GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}

// Takes a new reference of an object someone else owns.
template <class T>
GObjectPtr<T> retain(T* object) {
  return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

struct GFreeDeleter {
  void operator()(gpointer memory) const { g_free(memory); }
};

// A string or block that g_free releases.
template <class T>
using GFreePtr = std::unique_ptr<T, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* error) const {
    if (error) g_error_free(error);
  }
};

using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GVariantUnref {
  void operator()(GVariant* value) const {
    if (value) g_variant_unref(value);
  }
};

// Holds one reference of a GVariant.
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// Owns a value as GLib's builders hand it out: a floating reference becomes the handle's own.
inline GVariantPtr sink(GVariant* value) { return GVariantPtr(value ? g_variant_ref_sink(value) : nullptr); }

}  // namespace vostal::shell
