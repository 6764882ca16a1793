// The join page for browser guests: GET /join/<room code>[?guest=<contact>] serves a page that joins the
// room with the browser's camera and microphone. The page and its scripts are built into the program and
// load nothing from elsewhere; the page policy forbids any other origin.
#include <algorithm>
#include <cstdlib>

#include "edge_service.h"

namespace edge {
std::string_view embeddedAsset(std::string_view name, bool* found);
}

namespace {

std::string stunDefault() {
  if (const char* env = std::getenv("LUMENVALE_STUN_URLS")) return env;
  return "stun:stun.l.google.com:19302,stun:stun.cloudflare.com:3478";
}

const edge::OptionSpec kStunUrls{"stun-urls", stunDefault(),
                                 "comma-separated STUN URLs the join page uses until the ICE-server list arrives"};

constexpr const char* kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self' data:; "
    "media-src 'self' blob: mediastream:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

std::string htmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

void secureHeaders(httplib::Response& res) {
  res.set_header("Content-Security-Policy", kPolicy);
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("Cache-Control", "no-cache");
}

}  // namespace

LV_EDGE_MODULE(join_page) {
  std::string page(edge::embeddedAsset("join.html", nullptr));
  const std::string marker = "{{STUN_URLS}}";
  page.replace(page.find(marker), marker.size(), htmlEscape(service.option("stun-urls")));

  const auto servePage = [page](const httplib::Request&, httplib::Response& res) {
    secureHeaders(res);
    res.set_content(page, "text/html; charset=utf-8");
  };
  service.http().Get("/join", servePage);
  service.http().Get("/join/*", servePage);

  // The page's own scripts and styles: /join-page/NAME.js or NAME.css, NAME of letters and "_".
  service.http().Get("/join-page/?", [](const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.path.substr(req.path.rfind('/') + 1);
    const auto dot = name.find('.');
    const std::string stem = name.substr(0, dot);
    const std::string kind = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    const bool plainStem = !stem.empty() && std::all_of(stem.begin(), stem.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    });
    bool found = false;
    const auto bytes = plainStem && (kind == "js" || kind == "css") ? edge::embeddedAsset(name, &found) : std::string_view();
    if (!found) {
      res.status = 404;
      return;
    }
    secureHeaders(res);
    res.set_content(bytes.data(), bytes.size(), kind == "js" ? "text/javascript; charset=utf-8" : "text/css; charset=utf-8");
  });
}
