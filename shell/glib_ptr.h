// Owning handles for GLib and GObject values, so no early return leaks one.
#pragma once

#include <gio/gio.h>
#include <glib-object.h>

#include <memory>
#include <string>

namespace shell {

// `std::unique_ptr` skips its deleter for null, so these deleters need no check. The handle gives
// up one reference and must own it: a borrowed object needs a g_object_ref before it is wrapped.
struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Memory from GLib's allocator goes back through g_free, not delete.
struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GVariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct GHashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using GHashTablePtr = std::unique_ptr<GHashTable, GHashTableUnref>;

struct GKeyFileFree {
  void operator()(GKeyFile* keys) const { g_key_file_free(keys); }
};
using GKeyFilePtr = std::unique_ptr<GKeyFile, GKeyFileFree>;

struct GUriUnref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using GUriPtr = std::unique_ptr<GUri, GUriUnref>;

struct GDBusNodeInfoUnref {
  void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
};
using GDBusNodeInfoPtr = std::unique_ptr<GDBusNodeInfo, GDBusNodeInfoUnref>;

// Collects a GError from a C call: `call(…, error.out())`.
class GErrorSlot {
 public:
  // GLib expects the pointer to be null on entry, so a slot that already holds an error must not
  // be passed to another call.
  GError** out() { return &raw_; }
  explicit operator bool() const { return raw_ != nullptr; }
  // Still owned by the slot; valid only as long as the slot lives.
  const GError* get() const { return raw_; }
  std::string message() const { return raw_ && raw_->message ? raw_->message : "unknown error"; }
  ~GErrorSlot() {
    if (raw_) g_error_free(raw_);
  }
  GErrorSlot() = default;
  // A copy would free the same error twice. Deleting the copy operations also leaves the class
  // without moves.
  GErrorSlot(const GErrorSlot&) = delete;
  GErrorSlot& operator=(const GErrorSlot&) = delete;

 private:
  GError* raw_ = nullptr;
};

}  // namespace shell
