// The web contexts: the app's pages' (storage, cache, the app scheme) and the isolated one of the
// 3D stage (ephemeral, a proxy to nowhere, its own schemes), walled off by a content filter that
// blocks every other load; and the one settings object of the app's pages.
#include <webkit2/webkit2.h>

#include <filesystem>

#include "shell/gtk_internal.h"

namespace shell {

// The context of the app's own pages: their storage where the app keeps it, the app scheme
// served through `options.app_pages`.
void GtkApp::Impl::make_app_context() {
  GObjectPtr<WebKitWebsiteDataManager> data;
  if (options.web_data_dir) {
    const std::string base = options.web_data_dir->string();
    const std::string cache =
        options.web_cache_dir ? options.web_cache_dir->string() : base + "/cache";
    data.reset(WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", base.c_str(),
                     "base-cache-directory", cache.c_str(), nullptr)));
  } else {
    data.reset(webkit_website_data_manager_new_ephemeral());
  }
  app_context.reset(WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(), nullptr)));
  webkit_web_context_set_cache_model(app_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  serve_scheme(app_context.get(), kAppScheme, options.app_pages);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(
      webkit_web_context_get_security_manager(app_context.get()), kAppScheme);
}

// One settings object for every app page. The pages are flat 2D: composited layers would load a
// GL stack into their shared web process (over 200 MB on a software renderer). Pages of other
// schemes (the 3D stage's WebGL) keep WebKit's defaults.
WebKitSettings* GtkApp::Impl::app_settings() {
  if (!app_settings_) {
    app_settings_.reset(webkit_settings_new_with_settings(
        "enable-developer-extras", FALSE, "javascript-can-access-clipboard", FALSE,
        "enable-back-forward-navigation-gestures", FALSE, "hardware-acceleration-policy",
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr));
  }
  return app_settings_.get();
}

WebKitWebContext* GtkApp::Impl::context_for(WebContextKind kind) {
  if (kind == WebContextKind::App) return app_context.get();
  if (!isolated_context) {
    GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new_ephemeral());
    // A proxy that goes nowhere, with no host let past it.
    const char* const no_exceptions[] = {nullptr};
    WebKitNetworkProxySettings* proxy =
        webkit_network_proxy_settings_new("http://127.0.0.1:9", no_exceptions);
    webkit_website_data_manager_set_network_proxy_settings(data.get(),
                                                           WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
    isolated_context.reset(WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(), nullptr)));
    compile_isolated_filter();
    for (const auto& [scheme, handler] : options.isolated_schemes)
      serve_scheme(isolated_context.get(), scheme, handler);
  }
  return isolated_context.get();
}

// Blocks every load but those of the isolated schemes (and data: and blob: addresses, which
// never leave the page).
void GtkApp::Impl::compile_isolated_filter() {
  Json rules = Json::array();
  rules.push_back({{"trigger", {{"url-filter", ".*"}}}, {"action", {{"type", "block"}}}});
  std::vector<std::string> allowed{"data", "blob"};
  for (const auto& [scheme, handler] : options.isolated_schemes) allowed.push_back(scheme);
  for (const auto& scheme : allowed)
    rules.push_back({{"trigger", {{"url-filter", "^" + scheme + ":"}}},
                     {"action", {{"type", "ignore-previous-rules"}}}});
  GError* error = nullptr;
  GCharPtr dir(g_dir_make_tmp("tidewick-filter-XXXXXX", &error));
  if (!dir) {
    filter_compiled(nullptr, error ? error->message : "no temporary folder");
    if (error) g_error_free(error);
    return;
  }
  filter_dir = dir.get();
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(dir.get());
  const std::string text = json_text(rules);
  GBytes* source = g_bytes_new(text.data(), text.size());
  webkit_user_content_filter_store_save(
      store, "isolated", source, nullptr,
      [](GObject* store, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        WebKitUserContentFilter* compiled = webkit_user_content_filter_store_save_finish(
            WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
        static_cast<Impl*>(data)->filter_compiled(compiled, error ? error->message : nullptr);
        if (error) g_error_free(error);
        g_object_unref(store);
      },
      this);
  g_bytes_unref(source);
}

void GtkApp::Impl::filter_compiled(WebKitUserContentFilter* compiled, const char* error) {
  if (compiled) {
    filter_state = FilterState::Ready;
    filter.reset(compiled);
  } else {
    filter_state = FilterState::Failed;
    log()->error("shell: the isolated pages' content filter was not made: {}",
                 error ? error : "no reason given");
  }
  std::vector<std::shared_ptr<GtkWindowHandle>> waiting;
  {
    std::lock_guard lock(windows_mutex);
    for (const auto& label : std::exchange(waiting_for_filter, {}))
      if (auto it = windows.find(label); it != windows.end()) waiting.push_back(it->second);
  }
  for (auto& window : waiting) window->filter_known(filter.get());
}

}  // namespace shell
