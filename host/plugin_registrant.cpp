/*
 * Keeps one table of the plugins compiled into the program and walks it both to register them and
 * to list their names, so the two agree in content and order. Each HAVE_ macro guards a plugin's
 * include and its table entry together; one left undefined counts as 0 and removes both.
 */
#include "host/plugin_registrant.h"

#include <functional>

#include "engine/engine.h"

#if HAVE_LVPLUGIN_CLOUD_DATABASE
#include "cloud_database/cloud_database_plugin.h"
#endif
#if HAVE_LVPLUGIN_CLOUD_SIGNIN
#include "cloud_signin/cloud_signin_plugin.h"
#endif
#if HAVE_LVPLUGIN_CLOUD_CORE
#include "cloud_core/cloud_core_plugin.h"
#endif
#if HAVE_LVPLUGIN_WEBRTC
#include "webrtc/webrtc_plugin.h"
#endif
#if HAVE_LVPLUGIN_GALLERY_SAVER
#include "gallery_saver/gallery_saver_plugin.h"
#endif
#if HAVE_LVPLUGIN_SHARE_SHEET
#include "share_sheet/share_sheet_plugin.h"
#endif
#if HAVE_LVPLUGIN_URL_LAUNCHER
#include "url_launcher/url_launcher_plugin.h"
#endif

namespace host {
namespace {

struct PluginEntry {
  const char* registrarName;
  void (*registerWith)(engine::PluginRegistrar*);
};

// The fixed order: cloud database, cloud sign-in, cloud core, WebRTC, gallery, share, URL launcher.
const std::vector<PluginEntry>& plugins() {
  // Built once, on the first call, and shared by every later one. A new plugin goes at the
  // position where it should register, under the same macro as its include.
  static const std::vector<PluginEntry> entries = {
#if HAVE_LVPLUGIN_CLOUD_DATABASE
      {"CloudDatabasePlugin", &CloudDatabasePluginRegister},
#endif
#if HAVE_LVPLUGIN_CLOUD_SIGNIN
      {"CloudSigninPlugin", &CloudSigninPluginRegister},
#endif
#if HAVE_LVPLUGIN_CLOUD_CORE
      {"CloudCorePlugin", &CloudCorePluginRegister},
#endif
#if HAVE_LVPLUGIN_WEBRTC
      {"WebrtcPlugin", &WebrtcPluginRegister},
#endif
#if HAVE_LVPLUGIN_GALLERY_SAVER
      {"GallerySaverPlugin", &GallerySaverPluginRegister},
#endif
#if HAVE_LVPLUGIN_SHARE_SHEET
      {"ShareSheetPlugin", &ShareSheetPluginRegister},
#endif
#if HAVE_LVPLUGIN_URL_LAUNCHER
      {"UrlLauncherPlugin", &UrlLauncherPluginRegister},
#endif
  };
  return entries;
}

}  // namespace

// The engine must not be null. Each plugin gets the registrar the engine returns for its table
// name.
void RegisterAllPlugins(engine::Engine* engine) {
  for (const auto& plugin : plugins()) plugin.registerWith(engine->registrarForPlugin(plugin.registrarName));
}

// Does nothing in a build without the WebRTC plugin, so callers need no check of their own.
void StartPluginBackgroundWork() {
#if HAVE_LVPLUGIN_WEBRTC
  webrtc::startMediaInBackground();
#endif
}

std::vector<std::string> PluginRegistrarNames() {
  std::vector<std::string> names;
  for (const auto& plugin : plugins()) names.emplace_back(plugin.registrarName);
  return names;
}

}  // namespace host
