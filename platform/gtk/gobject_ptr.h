/*
 * Lets std::unique_ptr own GLib resources: a GObjectPtr gives up one reference when it is
 * destroyed, and a GCharPtr frees its string with g_free.
 */
#pragma once

#include <memory>

#include <glib-object.h>

namespace merrowin::platform {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
// Owns one reference to a GObject.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
    void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

}  // namespace merrowin::platform
