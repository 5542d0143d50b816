// Owners for GLib's own kinds of memory and objects, shared by everything built on GLib (the GTK
// backend, the Secret Service store, the GIO launch, the Linux HTTP client).
#pragma once

#include <memory>

#include <glib-object.h>

namespace merrowin::platform {

// A deleter that hands the pointer to the GLib function that releases it.
template <auto release>
struct ReleasedBy {
    void operator()(auto* pointer) const { release(pointer); }
};

// Owns memory from g_malloc, such as the strings GLib functions return.
template <typename T>
using GMallocPtr = std::unique_ptr<T, ReleasedBy<g_free>>;
using GCharPtr = GMallocPtr<char>;

// Owns one reference to a GObject.
template <typename T>
using GObjectPtr = std::unique_ptr<T, ReleasedBy<g_object_unref>>;

using GErrorPtr = std::unique_ptr<GError, ReleasedBy<g_error_free>>;
using GHashTablePtr = std::unique_ptr<GHashTable, ReleasedBy<g_hash_table_unref>>;
using GUriPtr = std::unique_ptr<GUri, ReleasedBy<g_uri_unref>>;
using GMainContextPtr = std::unique_ptr<GMainContext, ReleasedBy<g_main_context_unref>>;

struct GObjectListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
// Owns a list and one reference to each of its objects.
using GObjectListPtr = std::unique_ptr<GList, GObjectListFree>;

// Owns a source attached to a context: it is taken off the context as it goes.
struct GSourceDestroy {
    void operator()(GSource* source) const {
        g_source_destroy(source);
        g_source_unref(source);
    }
};
using GSourcePtr = std::unique_ptr<GSource, GSourceDestroy>;

}  // namespace merrowin::platform
