#pragma once

#include <gio/gio.h>

#include <memory>

// Owning handles for the GLib references the bus clients hold, so that every path, early returns and
// exceptions included, gives each reference back exactly once.
namespace lumorra::platform::detail {

struct GObjectUnref {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
struct GVariantUnref {
    void operator()(GVariant* value) const noexcept { g_variant_unref(value); }
};
struct GErrorFree {
    void operator()(GError* error) const noexcept { g_error_free(error); }
};
struct GFree {
    void operator()(gpointer memory) const noexcept { g_free(memory); }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
// Memory of g_malloc: strings, and the string arrays of g_variant_get_strv whose strings the variant keeps.
template <class T>
using GMallocPtr = std::unique_ptr<T, GFree>;

// Takes a new value: a floating one is sunk, so the handle owns it either way.
inline GVariantPtr sunk(GVariant* value) { return GVariantPtr(value ? g_variant_ref_sink(value) : nullptr); }

}  // namespace lumorra::platform::detail
