#include "shell/origin.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace kuv {

namespace {

// The result of split: scheme and host are lower-cased, and port is the explicit one, else the
// scheme's default, else -1.
struct Parts {
  std::string scheme;
  std::string host;
  int port = -1;
};

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

int default_port(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return -1;
}

// scheme "://" host [":" port] [("/" | "?" | "#") ...]; anything else (user info, no
// authority, a bad port) is not an origin we serve.
std::optional<Parts> split(std::string_view uri) {
  // colon == 0 rejects an address with no scheme, such as "://host".
  const auto colon = uri.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  Parts p;
  p.scheme = lower(uri.substr(0, colon));
  for (char c : p.scheme) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) {
      return std::nullopt;
    }
  }
  std::string_view rest = uri.substr(colon + 3);
  const auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (authority.find('@') != std::string_view::npos || authority.empty()) return std::nullopt;
  std::string_view host = authority;
  p.port = default_port(p.scheme);
  // The last colon splits off the port. An authority that starts with "[" is not split, so the
  // whole authority stays the host and the port is the scheme's default.
  if (const auto pc = authority.rfind(':'); pc != std::string_view::npos && authority[0] != '[') {
    host = authority.substr(0, pc);
    std::string_view port = authority.substr(pc + 1);
    // Allowing at most five digits keeps value below 100000 before the range check, so it cannot
    // overflow; "host:" with an empty port is refused.
    if (port.empty() || port.size() > 5) return std::nullopt;
    int value = 0;
    for (char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      value = value * 10 + (c - '0');
    }
    if (value > 65535) return std::nullopt;
    p.port = value;
  }
  if (host.empty()) return std::nullopt;
  p.host = lower(host);
  return p;
}

}  // namespace

OwnOrigin own_origin_for(std::string_view dev_server_url) {
  OwnOrigin o;
  if (dev_server_url.empty()) {
    o.start_url = "kuv://localhost/";
    o.scheme = "kuv";
    o.host = "localhost";
    o.port = -1;
    o.user_script_pattern = "kuv://localhost/*";
    return o;
  }
  // start_url keeps the address exactly as given, whether or not it parses.
  o.start_url = std::string(dev_server_url);
  if (auto p = split(dev_server_url)) {
    o.scheme = p->scheme;
    o.host = p->host;
    o.port = p->port;
    // The pattern drops the port, so it covers the host on any port; is_own_origin still compares
    // the port.
    o.user_script_pattern = p->scheme + "://" + p->host + "/*";
  }
  return o;
}

bool is_own_origin(const OwnOrigin& origin, std::string_view uri) {
  // An unparsable development address leaves the scheme empty, and refusing here keeps such an
  // origin from matching any address.
  if (origin.scheme.empty()) return false;
  auto p = split(uri);
  return p && p->scheme == origin.scheme && p->host == origin.host && p->port == origin.port;
}

std::string frame_guard_script() {
  // Set at creation where it can be, so the frame's first load is already sandboxed; frames
  // made by the parser or by markup are caught as they are added, before their document exists,
  // in the document and in every shadow root. A sandboxed frame may still go through the joint
  // history, so the window keeps one entry per document: the page's own pushes replace.
  return "(function(){if(window.top!==window)return;"
         "var all='allow-downloads allow-forms allow-modals allow-orientation-lock "
         "allow-pointer-lock allow-popups allow-popups-to-escape-sandbox allow-presentation "
         "allow-same-origin allow-scripts allow-top-navigation-by-user-activation';"
         "var H=History.prototype,replace=H.replaceState;"
         "H.pushState=function(){return replace.apply(this,arguments);};"
         "function framed(e){return e.localName==='iframe'||e.localName==='frame';}"
         "function guard(e){if(!e.hasAttribute('sandbox'))e.setAttribute('sandbox',all);}"
         "var seen=new WeakSet(),watch=new MutationObserver(function(rs){"
         "for(var i=0;i<rs.length;i++){var a=rs[i].addedNodes;"
         "for(var j=0;j<a.length;j++)scan(a[j]);}});"
         "function observe(r){if(seen.has(r))return;seen.add(r);"
         "watch.observe(r,{childList:true,subtree:true});scan(r);}"
         "function scan(n){if(n.nodeType===1){if(framed(n))guard(n);"
         "if(n.shadowRoot)observe(n.shadowRoot);}"
         "else if(n.nodeType!==11)return;"
         "var f=n.querySelectorAll('*');for(var i=0;i<f.length;i++){var e=f[i];"
         "if(framed(e))guard(e);if(e.shadowRoot)observe(e.shadowRoot);}}"
         "var make=Document.prototype.createElement;"
         "Document.prototype.createElement=function(){var e=make.apply(this,arguments);"
         "if(e&&e.nodeType===1&&framed(e))guard(e);return e;};"
         "var attach=Element.prototype.attachShadow;"
         "Element.prototype.attachShadow=function(){var r=attach.apply(this,arguments);"
         "observe(r);return r;};"
         "seen.add(document);watch.observe(document,{childList:true,subtree:true});})();";
}

}  // namespace kuv
