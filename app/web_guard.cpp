#include "app/web_guard.h"

#include "app/pappl_binding.h"
#include "app/pappl_private.h"
#include "app/pappl_shims.h"
#include "app/request_text.h"

#include <arpa/inet.h>
#include <cups/cups.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <pappl/pappl.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <functional>
#include <cstring>
#include <random>

namespace vk208::app {

std::optional<TcpEndpoint> parseIpAddress(std::string_view text) {
  const std::string plain{text.substr(0, text.find('%'))};
  sockaddr_in v4{};
  if (::inet_pton(AF_INET, plain.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    return tcpEndpoint(&v4, sizeof v4);
  }
  sockaddr_in6 v6{};
  if (::inet_pton(AF_INET6, plain.c_str(), &v6.sin6_addr) != 1) return std::nullopt;
  v6.sin6_family = AF_INET6;
  return tcpEndpoint(&v6, sizeof v6);
}

namespace {

std::string lower(std::string_view text) {
  std::string out{text};
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool sameText(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

std::optional<int> parsePort(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  int port = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

std::string withoutTrailingDot(std::string name) {
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

}  // namespace

std::optional<Authority> parseAuthority(std::string_view field) {
  Authority authority;
  std::string_view rest;
  if (field.starts_with('[')) {
    const std::size_t close = field.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    authority.host = lower(field.substr(1, close - 1));
    authority.bracketed = true;
    rest = field.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return std::nullopt;
  } else {
    const std::size_t colon = field.find(':');
    authority.host = withoutTrailingDot(lower(field.substr(0, colon)));
    if (colon != std::string_view::npos) rest = field.substr(colon);
  }
  if (authority.host.empty()) return std::nullopt;
  if (!rest.empty()) {
    authority.port = parsePort(rest.substr(1));
    if (!authority.port) return std::nullopt;
  }
  // A name is letters, digits, hyphens and dots; the rest of DNS is no
  // name of this host.
  if (!authority.bracketed &&
      !std::ranges::all_of(authority.host, [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.'; })) {
    return std::nullopt;
  }
  return authority;
}

bool hostAllowed(const Authority& authority, const ServerNames& names) {
  if (authority.port && std::ranges::find(names.ports, *authority.port) == names.ports.end()) return false;
  const std::optional<TcpEndpoint> address = parseIpAddress(authority.host);
  // "[::ffff:127.0.0.1]" is an IPv6 literal of an IPv4 address; "[127.0.0.1]" is no literal at all.
  if (authority.bracketed && (!address || authority.host.find(':') == std::string_view::npos)) return false;
  if (address) return std::ranges::find(names.addresses, *address) != names.addresses.end();
  const std::string own = withoutTrailingDot(lower(names.host_name));
  const std::string dot_local = own.substr(0, own.find('.')) + ".local";
  return authority.host == "localhost" || (!own.empty() && (authority.host == own || authority.host == dot_local));
}

bool originAllowed(std::string_view origin, std::string_view referer, std::string_view scheme,
                   std::string_view host_field) {
  const std::string own = std::string{scheme} + "://" + std::string{host_field};
  if (!origin.empty()) return sameText(origin, own);
  if (!referer.empty()) return referer.size() > own.size() && sameText(referer.substr(0, own.size() + 1), own + "/");
  return true;
}

std::string hmacSha256Hex(std::span<const unsigned char> key, std::string_view message) {
  constexpr std::size_t kBlock = 64;
  std::array<unsigned char, 32> digest{};
  std::array<unsigned char, kBlock> block{};
  if (key.size() > kBlock) {
    cupsHashData("sha2-256", key.data(), key.size(), digest.data(), digest.size());
    std::ranges::copy(digest, block.begin());
  } else {
    std::ranges::copy(key, block.begin());
  }
  std::vector<unsigned char> inner(kBlock + message.size());
  std::vector<unsigned char> outer(kBlock + digest.size());
  for (std::size_t i = 0; i < kBlock; ++i) {
    inner[i] = block[i] ^ 0x36;
    outer[i] = block[i] ^ 0x5c;
  }
  std::ranges::copy(message, inner.begin() + kBlock);
  cupsHashData("sha2-256", inner.data(), inner.size(), digest.data(), digest.size());
  std::ranges::copy(digest, outer.begin() + kBlock);
  cupsHashData("sha2-256", outer.data(), outer.size(), digest.data(), digest.size());
  std::array<char, 65> hex{};
  cupsHashString(digest.data(), digest.size(), hex.data(), hex.size());
  return hex.data();
}

namespace {

// The request this thread serves: PAPPL runs each connection's requests on
// a thread of its own, one after another.
struct Request {
  pappl_client_t* client = nullptr;
  bool checked = false;  // its Host and Origin
  int administers = -1;  // mayAdminister's answer once asked (-1: not yet)
  // The answer's body: not begun or passed on as written, begun but not
  // seen yet, or a visitor's page kept until its end (visitorHtml).
  enum class Body { Passed, Unseen, Kept } body = Body::Passed;
  std::string page;
};
thread_local Request tRequest;

bool administers(pappl_client_t* client) {
  if (!client) return false;
  if (tRequest.client != client) return mayAdminister(client);
  if (tRequest.administers < 0) tRequest.administers = mayAdminister(client) ? 1 : 0;
  return tRequest.administers == 1;
}

// A web page (not an IPP request) is being served to a client that may not
// administer: the printer's public page lists its jobs, and other users'
// job and user names are not a stranger's to read.
bool strangerPage() {
  pappl_client_t* client = tRequest.client;
  if (!client) return false;
  const char* type = httpGetField(papplClientGetHTTP(client), HTTP_FIELD_CONTENT_TYPE);
  if (type && !std::strcmp(type, "application/ipp")) return false;
  return !administers(client);
}

// A client that may not administer and that no login would let in: another
// user of this computer (local clients do not log in), or any remote client
// while no auth service is set. A remote client with one is asked to log in
// over TLS (PAPPL redirects a plain connection to https first).
// (A server without TLS takes no login.)
bool loginOffered(pappl_client_t* client) {
  return adminPolicy().remote_login &&
         !(papplSystemGetOptions(papplClientGetSystem(client)) & PAPPL_SOPTIONS_NO_TLS);
}

bool refusedOutright(pappl_client_t* client) {
  if (administers(client)) return false;
  return isLocalClient(client) || !loginOffered(client);
}

bool sameHost(std::string_view authority, std::string_view host) {
  const std::size_t end = authority.starts_with('[') ? authority.find(']') + 1 : authority.find(':');
  return sameText(authority.substr(0, end), host);
}

// The pages a client that may not administer opens: the system's status,
// each printer's status, job list and supplies. Every other page of the web
// interface administers (PAPPL asks papplClientHTMLAuthorize first).
bool publicPage(pappl_client_t* client, std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  if (path == "/") return true;
  struct Match {
    std::string_view path;
    bool found = false;
  } match{path};
  papplSystemIteratePrinters(
      papplClientGetSystem(client),
      [](pappl_printer_t* printer, void* data) {
        auto& m = *static_cast<Match*>(data);
        char own[256];
        if (m.found || !papplPrinterGetPath(printer, nullptr, own, sizeof own)) return;
        const std::string_view base{own};
        if (!m.path.starts_with(base)) return;
        const std::string_view rest = m.path.substr(base.size());
        m.found = rest.empty() || rest == "/" || rest == "/jobs" || rest == "/supplies";
      },
      &match);
  return match.found;
}

// Where a link of a page leads: true for a page of this server that would
// refuse the client.
bool linkRefused(pappl_client_t* client, std::string_view href) {
  std::string_view path;
  if (href.starts_with('/') && !href.starts_with("//")) {
    path = href;
  } else if (const std::size_t scheme = href.find("://");
             scheme != std::string_view::npos && (href.starts_with("http:") || href.starts_with("https:"))) {
    const std::string_view rest = href.substr(scheme + 3);
    const std::size_t slash = rest.find('/');
    const char* host = papplClientGetHostName(client);
    if (!host || !sameHost(rest.substr(0, slash), host)) return false;
    path = slash == std::string_view::npos ? std::string_view{"/"} : rest.substr(slash);
  } else {
    return false;
  }
  return !publicPage(client, path);
}

// KEY: ' name="'.
std::string_view attributeValue(std::string_view tag, std::string_view key) {
  const std::size_t at = tag.find(key);
  if (at == std::string_view::npos) return {};
  const std::size_t begin = at + key.size();
  const std::size_t end = tag.find('"', begin);
  return end == std::string_view::npos ? std::string_view{} : tag.substr(begin, end - begin);
}

bool blank(std::string_view text) {
  return std::ranges::all_of(text, [](unsigned char c) { return std::isspace(c); });
}

// [begin, end) widened to its whole line when nothing else is on it.
std::pair<std::size_t, std::size_t> wholeLine(const std::string& html, std::size_t begin, std::size_t end) {
  const std::size_t line = html.rfind('\n', begin == 0 ? 0 : begin - 1);
  const std::size_t start = line == std::string::npos ? 0 : line + 1;
  if (start <= begin && blank(std::string_view{html}.substr(start, begin - start)) && end < html.size() &&
      html[end] == '\n') {
    return {start, end + 1};
  }
  return {begin, end};
}

}  // namespace

std::string visitorHtml(std::string html, bool hide_refused, const std::function<bool(std::string_view)>& refused) {
  // Forms: a client that may not administer has nothing to post.
  for (std::size_t at = 0; (at = html.find("<form", at)) != std::string::npos;) {
    const std::size_t end = html.find("</form>", at);
    html.erase(at, end == std::string::npos ? std::string::npos : end + 7 - at);
  }
  if (!hide_refused) return html;
  // Links to pages that would refuse it: a button goes, a link in a
  // heading leaves its text.
  for (std::size_t at = 0; (at = html.find("<a ", at)) != std::string::npos;) {
    const std::size_t open_end = html.find('>', at);
    const std::size_t close = open_end == std::string::npos ? open_end : html.find("</a>", open_end);
    if (close == std::string::npos) break;
    const std::string_view tag = std::string_view{html}.substr(at, open_end + 1 - at);
    if (!refused(attributeValue(tag, " href=\""))) {
      at = open_end + 1;
      continue;
    }
    if (attributeValue(tag, " class=\"") == "btn") {
      auto [begin, end] = wholeLine(html, at, close + 4);
      if (begin == at && begin > 0 && html[begin - 1] == ' ') --begin;
      html.erase(begin, end - begin);
      at = begin;
    } else {
      const std::string text = html.substr(open_end + 1, close - open_end - 1);
      html.replace(at, close + 4 - at, text);
      at += text.size();
    }
  }
  // Rows of buttons left with none, and the headings they stood under.
  constexpr std::string_view kRow = "<div class=\"btn\">";
  constexpr std::string_view kHeading = "<h2 class=\"title\">";
  for (std::size_t at = 0; (at = html.find(kRow, at)) != std::string::npos;) {
    const std::size_t close = html.find("</div>", at);
    if (close == std::string::npos) break;
    std::string inside = html.substr(at + kRow.size(), close - at - kRow.size());
    if (const std::size_t br = inside.find("<br clear=\"all\">"); br != std::string::npos) inside.erase(br, 16);
    if (!blank(inside)) {
      at = close;
      continue;
    }
    auto [begin, end] = wholeLine(html, at, close + 6);
    const std::size_t before = html.find_last_not_of(" \n", begin == 0 ? 0 : begin - 1);
    if (before != std::string::npos && std::string_view{html}.substr(0, before + 1).ends_with("</h2>")) {
      const std::size_t heading = html.rfind(kHeading, before);
      if (heading != std::string::npos && html.find('<', heading + kHeading.size()) + 5 == before + 1) {
        begin = wholeLine(html, heading, before + 1).first;
      }
    }
    html.erase(begin, end - begin);
    at = begin;
  }
  return html;
}

namespace {

using WriteFunction = ssize_t (*)(http_t*, const char*, size_t);

WriteFunction realWrite() {
  static const auto real = next<WriteFunction>("httpWrite2");
  return real;
}

// The kept page, as the client may see it, then (at its end) the empty
// write that ends a chunked body.
ssize_t sendKeptPage(bool end) {
  pappl_client_t* client = tRequest.client;
  http_t* http = papplClientGetHTTP(client);
  const std::string page = visitorHtml(std::move(tRequest.page), refusedOutright(client),
                                       [client](std::string_view href) { return linkRefused(client, href); });
  tRequest.page.clear();
  tRequest.body = Request::Body::Passed;
  if (!page.empty() && realWrite()(http, page.data(), page.size()) < 0) return -1;
  return end ? realWrite()(http, "", 0) : 0;
}

// The refusal's few sentences, in the languages of the web interface.
struct Refusal {
  std::string_view language;
  std::string_view title;
  std::string_view why;
  std::string_view here;        // who may, on the computer it runs on
  std::string_view here_group;  // the same with an admin group
  std::string_view not_owner;   // to another user of that computer
  std::string_view login;       // to a remote client, with an auth service
};

constexpr std::array kRefusals{
    Refusal{"en", "Access denied", "Only the administrator of this printer application may open this page.",
            "On the computer it runs on, the user it runs as and root may open it.",
            "On the computer it runs on, the user it runs as, root and the members of its admin group may open it.",
            "You are on that computer, but not as one of them.",
            "From another computer, an administrator logs in over a secure connection here:"},
    Refusal{"de", "Zugriff verweigert", "Nur der Administrator dieser Druckeranwendung darf diese Seite öffnen.",
            "Auf dem Computer, auf dem sie läuft, dürfen der Benutzer, unter dem sie läuft, und root sie öffnen.",
            "Auf dem Computer, auf dem sie läuft, dürfen der Benutzer, unter dem sie läuft, root und die Mitglieder "
            "ihrer Administratorgruppe sie öffnen.",
            "Sie sind an diesem Computer, aber nicht als einer von ihnen.",
            "Von einem anderen Computer aus meldet sich ein Administrator hier über eine sichere Verbindung an:"},
    Refusal{"es", "Acceso denegado", "Solo el administrador de esta aplicación de impresora puede abrir esta página.",
            "En el ordenador donde se ejecuta pueden abrirla el usuario con el que se ejecuta y root.",
            "En el ordenador donde se ejecuta pueden abrirla el usuario con el que se ejecuta, root y los miembros de "
            "su grupo de administración.",
            "Está en ese ordenador, pero no como uno de ellos.",
            "Desde otro ordenador, un administrador inicia sesión aquí mediante una conexión segura:"},
    Refusal{"fr", "Accès refusé", "Seul l'administrateur de cette application d'impression peut ouvrir cette page.",
            "Sur l'ordinateur où elle s'exécute, l'utilisateur sous lequel elle tourne et root peuvent l'ouvrir.",
            "Sur l'ordinateur où elle s'exécute, l'utilisateur sous lequel elle tourne, root et les membres de son "
            "groupe d'administration peuvent l'ouvrir.",
            "Vous êtes sur cet ordinateur, mais pas en tant que l'un d'eux.",
            "Depuis un autre ordinateur, un administrateur se connecte ici par une connexion sécurisée :"},
    Refusal{"it", "Accesso negato", "Solo l'amministratore di questa applicazione di stampa può aprire questa pagina.",
            "Sul computer su cui è in esecuzione possono aprirla l'utente con cui è eseguita e root.",
            "Sul computer su cui è in esecuzione possono aprirla l'utente con cui è eseguita, root e i membri del suo "
            "gruppo di amministrazione.",
            "Sei su quel computer, ma non come uno di loro.",
            "Da un altro computer, un amministratore accede qui tramite una connessione sicura:"},
    Refusal{"ja", "アクセスが拒否されました", "このページを開けるのは、このプリンターアプリケーションの管理者だけです。",
            "アプリケーションが動作しているコンピューターでは、その実行ユーザーと root が開けます。",
            "アプリケーションが動作しているコンピューターでは、その実行ユーザー、root、管理グループのメンバーが開けます。",
            "あなたはそのコンピューターを使っていますが、これらのユーザーとしてではありません。",
            "別のコンピューターからは、管理者が安全な接続でここからログインします:"},
    Refusal{"nb", "Ingen tilgang", "Bare administratoren av dette skriverprogrammet kan åpne denne siden.",
            "På datamaskinen det kjører på, kan brukeren det kjører som og root åpne den.",
            "På datamaskinen det kjører på, kan brukeren det kjører som, root og medlemmene av administratorgruppen "
            "åpne den.",
            "Du er på den datamaskinen, men ikke som en av dem.",
            "Fra en annen datamaskin logger en administrator inn her over en sikker tilkobling:"},
    Refusal{"pl", "Odmowa dostępu", "Tylko administrator tej aplikacji drukarki może otworzyć tę stronę.",
            "Na komputerze, na którym działa, mogą ją otworzyć użytkownik, jako który działa, oraz root.",
            "Na komputerze, na którym działa, mogą ją otworzyć użytkownik, jako który działa, root oraz członkowie jej "
            "grupy administratorów.",
            "Jesteś na tym komputerze, ale nie jako jeden z nich.",
            "Z innego komputera administrator loguje się tutaj przez bezpieczne połączenie:"},
    Refusal{"tr", "Erişim reddedildi", "Bu sayfayı yalnızca bu yazıcı uygulamasının yöneticisi açabilir.",
            "Uygulamanın çalıştığı bilgisayarda onu çalıştıran kullanıcı ve root açabilir.",
            "Uygulamanın çalıştığı bilgisayarda onu çalıştıran kullanıcı, root ve yönetici grubunun üyeleri açabilir.",
            "O bilgisayardasınız, ancak bunlardan biri olarak değil.",
            "Başka bir bilgisayardan bir yönetici buradan güvenli bir bağlantıyla oturum açar:"},
};

}  // namespace

std::string_view refusalLanguage(std::string_view accept_language) {
  // As PAPPL picks its own strings: the first listed language it has, a
  // region falling back to its language.
  while (!accept_language.empty()) {
    const std::size_t comma = accept_language.find(',');
    std::string_view item = accept_language.substr(0, comma);
    accept_language = comma == std::string_view::npos ? std::string_view{} : accept_language.substr(comma + 1);
    const std::size_t semicolon = item.find(';');
    std::string_view quality = semicolon == std::string_view::npos ? std::string_view{} : item.substr(semicolon + 1);
    item = item.substr(0, semicolon);
    while (!item.empty() && std::isspace(static_cast<unsigned char>(item.front()))) item.remove_prefix(1);
    while (!item.empty() && std::isspace(static_cast<unsigned char>(item.back()))) item.remove_suffix(1);
    while (!quality.empty() && std::isspace(static_cast<unsigned char>(quality.front()))) quality.remove_prefix(1);
    // "q=0" says "not this one".
    if (quality.starts_with("q=0") && quality.find_first_not_of("0.", 2) == std::string_view::npos) continue;
    std::string tag = lower(item.substr(0, item.find_first_of("-_")));
    if (tag == "no" || tag == "nn") tag = "nb";  // Norwegian: Bokmål is the one there is
    for (const Refusal& refusal : kRefusals) {
      if (refusal.language == tag) return refusal.language;
    }
  }
  return "en";
}

namespace {

const Refusal& refusalFor(pappl_client_t* client) {
  const char* accept = httpGetField(papplClientGetHTTP(client), HTTP_FIELD_ACCEPT_LANGUAGE);
  const std::string_view language = refusalLanguage(accept ? accept : "");
  for (const Refusal& refusal : kRefusals) {
    if (refusal.language == language) return refusal;
  }
  return kRefusals.front();
}

// A request's body not read yet is read and dropped (up to what PAPPL would
// read of a form), so that the connection stays in step.
void dropBody(http_t* http) {
  constexpr std::size_t kMost = 2 * 1024 * 1024;
  std::array<char, 8192> buffer{};
  std::size_t total = 0;
  while (httpGetState(http) == HTTP_STATE_POST_RECV && total < kMost) {
    const ssize_t got = httpRead2(http, buffer.data(), buffer.size());
    if (got <= 0) break;
    total += static_cast<std::size_t>(got);
  }
}

// The answer to a client that may not open a page: a page of the web
// interface in its language saying who may and how. CODE is 403, or 401 to
// a remote client that may still log in (PAPPL adds the login's header).
void refuse(pappl_client_t* client, http_status_t code) {
  http_t* http = papplClientGetHTTP(client);
  dropBody(http);
  papplLogClient(client, PAPPL_LOGLEVEL_INFO, "Refused %s to a client that may not administer.",
                 papplClientGetURI(client));
  // Before the answer: papplClientRespond clears the request's fields.
  const Refusal& text = refusalFor(client);
  if (!papplClientRespond(client, code, nullptr, "text/html", 0, 0)) return;
  const std::string title{text.title};
  papplClientHTMLHeader(client, title.c_str(), 0);
  papplClientHTMLPrintf(client,
                        "    <div class=\"content\">\n"
                        "      <div class=\"row\">\n"
                        "        <div class=\"col-12\">\n"
                        "          <h1 class=\"title\">%s</h1>\n"
                        "          <p>%s</p>\n"
                        "          <p>%s</p>\n",
                        title.c_str(), std::string{text.why}.c_str(),
                        std::string{adminPolicy().admin_group == static_cast<gid_t>(-1) ? text.here : text.here_group}
                            .c_str());
  if (isLocalClient(client)) {
    papplClientHTMLPrintf(client, "          <p>%s</p>\n", std::string{text.not_owner}.c_str());
  } else if (loginOffered(client)) {
    char url[1024];
    httpAssembleURI(HTTP_URI_CODING_ALL, url, sizeof url, "https", nullptr, papplClientGetHostName(client),
                    papplClientGetHostPort(client), papplClientGetURI(client));
    papplClientHTMLPrintf(client, "          <p>%s <a href=\"%s\">%s</a></p>\n", std::string{text.login}.c_str(), url,
                          url);
  }
  papplClientHTMLPuts(client,
                      "        </div>\n"
                      "      </div>\n"
                      "    </div>\n");
  papplClientHTMLFooter(client);
}

const std::array<unsigned char, 32>& serverSecret() {
  static const std::array<unsigned char, 32> secret = [] {
    std::array<unsigned char, 32> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
      const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
      if (got > 0) {
        filled += static_cast<std::size_t>(got);
      } else if (got < 0 && errno != EINTR) {
        // A kernel without getrandom: the C++ library's own source.
        std::random_device device;
        for (; filled < bytes.size(); ++filled) bytes[filled] = static_cast<unsigned char>(device());
      }
    }
    return bytes;
  }();
  return secret;
}

// Empty for a client that may not administer.
std::string formToken(pappl_client_t* client) {
  if (!administers(client)) return {};
  std::string who = "local";
  if (!isLocalClient(client)) {
    const char* user = papplClientGetUsername(client);
    who = std::string{"remote:"} + (user ? user : "");
  }
  return hmacSha256Hex(serverSecret(), who);
}

// A host address of a socket address (its port left out).
std::optional<TcpEndpoint> hostAddress(const sockaddr* address) {
  const std::size_t length = address->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  std::optional<TcpEndpoint> endpoint = tcpEndpoint(address, length);
  if (endpoint) endpoint->port = 0;
  return endpoint;
}

// The server's names for this connection, with the address the client
// reached.
ServerNames serverNames(pappl_client_t* client) {
  ServerNames names;
  pappl_system_t* system = papplClientGetSystem(client);
  char host[256] = "";
  if (papplSystemGetHostName(system, host, sizeof host)) names.host_name = host;
  names.ports.push_back(papplSystemGetHostPort(system));
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (::getsockname(httpGetFd(papplClientGetHTTP(client)), reinterpret_cast<sockaddr*>(&local), &length) == 0) {
    if (std::optional<TcpEndpoint> reached = tcpEndpoint(&local, length)) {
      names.ports.push_back(reached->port);
      reached->port = 0;
      names.addresses.push_back(*reached);
    }
  }
  return names;
}

// A client may also name another address of this host than the one it
// reached (each family listens on its own socket).
void addInterfaceAddresses(ServerNames& names) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr) continue;
    if (auto ip = hostAddress(entry->ifa_addr)) names.addresses.push_back(*ip);
  }
  ::freeifaddrs(list);
}

const char* field(http_t* http, http_field_t which) {
  const char* value = httpGetField(http, which);
  return value ? value : "";
}

// Why the request this thread just read the header of is refused; empty
// when it may go on.
std::string requestProblem(pappl_client_t* client) {
  http_t* http = papplClientGetHTTP(client);
  // No browser reaches the domain socket (libcups names its host
  // "localhost:0" there).
  if (http_addr_t* peer = httpGetAddress(http); !peer || httpAddrFamily(peer) == AF_LOCAL) return {};
  const std::string_view host = field(http, HTTP_FIELD_HOST);
  // PAPPL answers a request without one itself (HTTP/1.1 needs it).
  if (!host.empty()) {
    const std::optional<Authority> authority = parseAuthority(host);
    bool allowed = false;
    if (authority) {
      ServerNames names = serverNames(client);
      allowed = hostAllowed(*authority, names);
      if (!allowed && parseIpAddress(authority->host)) {
        addInterfaceAddresses(names);
        allowed = hostAllowed(*authority, names);
      }
    }
    if (!allowed) {
      return "Refused a request for host " + std::string{host} + ": not a name or address of this server.";
    }
  }
  if (papplClientGetMethod(client) == HTTP_STATE_POST) {
    const std::string_view origin = field(http, HTTP_FIELD_ORIGIN);
    const std::string_view referer = field(http, HTTP_FIELD_REFERER);
    if (!originAllowed(origin, referer, httpIsEncrypted(http) ? "https" : "http", host)) {
      return "Refused a form posted from " + std::string{origin.empty() ? referer : origin} +
             ": not one of this server's own pages.";
    }
  }
  return {};
}

}  // namespace

// PAPPL 1.3.1 has no hook between a request's header and its page or IPP
// operation: app/client_limits.cpp's replacements of _papplClientProcessHTTP
// and httpUpdate call these, so that the one answer to "may it administer?"
// serves all the forms of one page and the header is checked once it is in.
void webRequestBegins(pappl_client_t* client) {
  tRequest = Request{};
  tRequest.client = client;
}

void webRequestEnds() {
  // A page that never came to its end (its client went away, say).
  if (tRequest.body == Request::Body::Kept && !tRequest.page.empty()) sendKeptPage(false);
  tRequest = {};
}

// Anything but OK makes PAPPL answer 400 Bad Request before any page or IPP
// operation sees the request. PAPPL's own Host check takes any name that
// starts with a digit or ends in .local, and any bracketed text.
http_status_t webHeaderStatus(http_t* http, http_status_t status) {
  pappl_client_t* client = tRequest.client;
  if (status != HTTP_STATUS_OK || !client || tRequest.checked || http != papplClientGetHTTP(client)) return status;
  tRequest.checked = true;
  if (const std::string why = requestProblem(client); !why.empty()) {
    papplLogClient(client, PAPPL_LOGLEVEL_ERROR, "%s", why.c_str());
    return HTTP_STATUS_BAD_REQUEST;
  }
  return status;
}

}  // namespace vk208::app

using vk208::app::administers;
using vk208::app::adminPolicy;
using vk208::app::formToken;
using vk208::app::isLocalClient;
using vk208::app::isLocalOwner;
using vk208::app::next;

extern "C" {

// PAPPL's token is the same for every local client and is printed in every
// form, public pages' included; this one only a client that administers
// gets, and it names who administers.
char* papplClientGetCSRFToken(pappl_client_t* client, char* buffer, size_t bufsize) {
  if (!buffer || bufsize == 0) return nullptr;
  *buffer = '\0';
  const std::string token = formToken(client);
  if (token.empty() || token.size() >= bufsize) return buffer;
  std::memcpy(buffer, token.c_str(), token.size() + 1);
  return buffer;
}

// PAPPL compares the form's token with its own, which any local client
// could read; here only a client that administers has one to match.
bool papplClientIsValidForm(pappl_client_t* client, int num_form, cups_option_t* form) {
  const char* session = cupsGetOption("session", num_form, form);
  if (!client || !session) return false;
  const std::string expected = formToken(client);
  const std::size_t length = std::strlen(session);
  if (expected.empty() || length != expected.size()) return false;
  unsigned char differ = 0;
  for (std::size_t i = 0; i < length; ++i) differ |= static_cast<unsigned char>(session[i] ^ expected[i]);
  return differ == 0;
}

// PAPPL 1.3.1 shows a client that may not administer every button and
// form of the status pages (settings, media, delete, the printer's
// actions, its jobs' cancel and hold...), each leading to a refusal. Its
// pages are written through this once their header is out (below): a page
// for such a client is kept until its end and sent without them
// (visitorHtml).
ssize_t httpWrite2(http_t* http, const char* buffer, size_t length) {
  using vk208::app::Request;
  using vk208::app::tRequest;
  Request& request = tRequest;
  if (!request.client || http != papplClientGetHTTP(request.client) || request.body == Request::Body::Passed) {
    return vk208::app::realWrite()(http, buffer, length);
  }
  if (request.body == Request::Body::Unseen) {
    if (length == 0) return vk208::app::realWrite()(http, buffer, length);
    // Every page of PAPPL's web interface starts with its header.
    const bool page = std::string_view{buffer, length}.starts_with("<!DOCTYPE html>");
    request.body = page && !administers(request.client) ? Request::Body::Kept : Request::Body::Passed;
    if (request.body == Request::Body::Passed) return vk208::app::realWrite()(http, buffer, length);
  }
  if (length == 0) return vk208::app::sendKeptPage(true);
  request.page.append(buffer, length);
  return static_cast<ssize_t>(length);
}

// libcups writes an answer's header lines through httpWrite2 too: the body
// is what comes after this.
int httpWriteResponse(http_t* http, http_status_t status) {
  static const auto real = next<decltype(&httpWriteResponse)>("httpWriteResponse");
  using vk208::app::Request;
  using vk208::app::tRequest;
  if (tRequest.client && http == papplClientGetHTTP(tRequest.client)) tRequest.body = Request::Body::Passed;
  const int result = real(http, status);
  if (tRequest.client && http == papplClientGetHTTP(tRequest.client) && status != HTTP_STATUS_CONTINUE) {
    tRequest.body = Request::Body::Unseen;
  }
  return result;
}

// Every administrative page of PAPPL's web interface and the log start
// here. PAPPL lets anyone in while no password or PAM service is set, and a
// remote client could even set the first password; it refuses with a bare
// "403 - Forbidden". Here a client that may not administer is refused with
// a page that says why and how to get in (refuse), and the job list is
// open to it (its names hidden, below).
bool papplClientHTMLAuthorize(pappl_client_t* client) {
  static const auto real = next<bool (*)(pappl_client_t*)>("papplClientHTMLAuthorize");
  if (!client) return real(client);
  const http_state_t method = papplClientGetMethod(client);
  const char* uri = papplClientGetURI(client);
  // Of the pages that ask, the job list is a public one.
  if (!administers(client) && (method == HTTP_STATE_GET || method == HTTP_STATE_HEAD) && uri &&
      std::string_view{uri}.ends_with("/jobs") && vk208::app::publicPage(client, uri)) {
    return true;
  }
  if (isLocalClient(client)) {
    if (!isLocalOwner(client)) {
      vk208::app::refuse(client, HTTP_STATUS_FORBIDDEN);
      return false;
    }
    // With a PAM service PAPPL would ask local clients to log in too; the
    // owner on this machine administers without one.
    return adminPolicy().remote_login ? true : real(client);
  }
  if (!vk208::app::loginOffered(client)) {
    vk208::app::refuse(client, HTTP_STATUS_FORBIDDEN);
    return false;
  }
  // A login through the PAM service, over TLS (PAPPL's papplClientRespond
  // redirects a GET on a plain connection to https, and asks for the login
  // with a 401).
  const http_status_t code = papplClientIsAuthorized(client);
  if (code == HTTP_STATUS_CONTINUE) return true;
  if (code == HTTP_STATUS_UPGRADE_REQUIRED && method == HTTP_STATE_GET) {
    papplClientRespond(client, code, nullptr, nullptr, 0, 0);
  } else {
    vk208::app::refuse(client, code == HTTP_STATUS_UNAUTHORIZED ? code : HTTP_STATUS_FORBIDDEN);
  }
  return false;
}

// The printer's home page takes its actions (hold new jobs, identify, test
// page...) without asking papplClientHTMLAuthorize; its status stays open.
void _papplPrinterWebHome(pappl_client_t* client, pappl_printer_t* printer) {
  static const auto real = next<void (*)(pappl_client_t*, pappl_printer_t*)>("_papplPrinterWebHome");
  if (papplClientGetMethod(client) == HTTP_STATE_POST && !administers(client)) {
    vk208::app::refuse(client, HTTP_STATUS_FORBIDDEN);
    return;
  }
  real(client, printer);
}

// Every web form is read through this: the last line for a form a page
// handles before (or without) asking for authorization. The body is still
// read, so the connection stays in step. A GET's form is its query (the
// job list's page number): it changes nothing.
int papplClientGetForm(pappl_client_t* client, cups_option_t** form) {
  static const auto real = next<int (*)(pappl_client_t*, cups_option_t**)>("papplClientGetForm");
  const int count = real(client, form);
  if (count <= 0 || !client) return count;
  if ((administers(client) || papplClientGetMethod(client) == HTTP_STATE_GET) &&
      vk208::app::formTextProblem(count, *form).empty()) {
    return count;
  }
  cupsFreeOptions(count, *form);
  *form = nullptr;
  return 0;
}

// PAPPL 1.3.1's printer page lists every job with its name and user for
// anyone; a client that may not administer sees neither (as Get-Jobs
// hides them from other users).
const char* papplJobGetName(pappl_job_t* job) {
  static const auto real = next<decltype(&papplJobGetName)>("papplJobGetName");
  return vk208::app::strangerPage() ? "" : real(job);
}

const char* papplJobGetUsername(pappl_job_t* job) {
  static const auto real = next<decltype(&papplJobGetUsername)>("papplJobGetUsername");
  return vk208::app::strangerPage() ? "" : real(job);
}

}  // extern "C"
