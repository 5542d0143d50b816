// Owners for GLib's own kinds of memory and objects, shared by everything built on GLib (the GTK
// backend, the Secret Service store, the GIO launch, the Linux HTTP client).
#pragma once

#include <memory>

#include <glib-object.h>

namespace merrowin::platform {

struct GFreeDeleter {
    void operator()(gpointer memory) const { g_free(memory); }
};
// Owns memory from g_malloc, such as the strings GLib functions return.
template <typename T>
using GMallocPtr = std::unique_ptr<T, GFreeDeleter>;
using GCharPtr = GMallocPtr<char>;

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
// Owns one reference to a GObject.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GHashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using GHashTablePtr = std::unique_ptr<GHashTable, GHashTableUnref>;

struct GObjectListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
// Owns a list and one reference to each of its objects.
using GObjectListPtr = std::unique_ptr<GList, GObjectListFree>;

struct GUriUnref {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using GUriPtr = std::unique_ptr<GUri, GUriUnref>;

struct GMainContextUnref {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
using GMainContextPtr = std::unique_ptr<GMainContext, GMainContextUnref>;

// Owns a source attached to a context: it is taken off the context as it goes.
struct GSourceDestroy {
    void operator()(GSource* source) const {
        g_source_destroy(source);
        g_source_unref(source);
    }
};
using GSourcePtr = std::unique_ptr<GSource, GSourceDestroy>;

}  // namespace merrowin::platform
