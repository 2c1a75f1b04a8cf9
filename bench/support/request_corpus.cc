/*
 * Builds a repeatable synthetic request corpus. Host names are mined from filter list texts: sites
 * come from cosmetic rules and domain= options, and blocked hosts from plain "||host^" rules. When
 * fewer than 50 of either are found, the built-in fallback names are appended. PageGenerator then
 * turns a seeded CorpusRandom into page loads, each a document request followed by first-party,
 * shared-host and tracker subresources. Their types are drawn by weight, and their paths and
 * queries are shaped by type. All draws go through the one CorpusRandom that PageGenerator holds
 * by reference, so the same lists, seed and count give the same corpus.
 */
#include "support/request_corpus.h"

#include <array>
#include <string>
#include <unordered_set>

#include "support/bench_data.h"

namespace veltrosia::bench {

namespace {

// Names used when the lists give too few: well-known sites, and hosts that
// ad and tracking lists commonly block.
constexpr std::string_view kFallbackSites[] = {
    "nytimes.com",
    "cnn.com",
    "bbc.co.uk",
    "reddit.com",
    "stackoverflow.com",
    "amazon.de",
    "yahoo.co.jp",
    "wikipedia.org",
    "theguardian.com",
    "lemonde.fr",
    "spiegel.de",
    "elpais.com",
    "repubblica.it",
    "nu.nl",
    "aftonbladet.se",
    "onet.pl",
    "ria.ru",
    "globo.com",
    "naver.com",
    "imdb.com",
    "ebay.com",
    "etsy.com",
    "walmart.com",
    "target.com",
    "bestbuy.com",
    "github.com",
    "medium.com",
    "quora.com",
    "pinterest.com",
    "tumblr.com",
    "weather.com",
    "espn.com",
    "foxnews.com",
    "washingtonpost.com",
    "forbes.com",
    "bloomberg.com",
    "reuters.com",
    "huffpost.com",
    "buzzfeed.com",
    "vice.com",
    "twitch.tv",
    "vimeo.com",
    "dailymotion.com",
    "soundcloud.com",
    "spotify.com",
    "booking.com",
    "tripadvisor.com",
    "airbnb.com",
    "yelp.com",
    "zillow.com",
};
constexpr std::string_view kFallbackBlocked[] = {
    "doubleclick.net",
    "googlesyndication.com",
    "google-analytics.com",
    "googletagservices.com",
    "adnxs.com",
    "rubiconproject.com",
    "pubmatic.com",
    "openx.net",
    "criteo.com",
    "taboola.com",
    "outbrain.com",
    "scorecardresearch.com",
    "quantserve.com",
    "moatads.com",
    "amazon-adsystem.com",
    "adsrvr.org",
    "casalemedia.com",
    "smartadserver.com",
    "yieldmo.com",
    "sharethrough.com",
    "bidswitch.net",
    "demdex.net",
    "krxd.net",
    "bluekai.com",
    "hotjar.com",
    "mouseflow.com",
    "crazyegg.com",
    "chartbeat.com",
    "parsely.com",
    "newrelic.com",
    "popads.net",
    "propellerads.com",
    "exoclick.com",
    "adform.net",
    "teads.tv",
    "spotxchange.com",
    "advertising.com",
    "media.net",
    "zedo.com",
    "revcontent.com",
    "mgid.com",
    "adroll.com",
    "lijit.com",
    "sovrn.com",
    "33across.com",
    "indexww.com",
    "contextweb.com",
    "districtm.io",
    "onetag-sys.com",
    "mc.yandex.ru",
    "trafficjunky.net",
};
// Shared hosts that pages load from and that lists rarely block.
constexpr std::string_view kCommonHosts[] = {
    "cdnjs.cloudflare.com",
    "fonts.googleapis.com",
    "fonts.gstatic.com",
    "ajax.googleapis.com",
    "cdn.jsdelivr.net",
    "unpkg.com",
    "code.jquery.com",
    "www.google.com",
    "maps.googleapis.com",
    "www.gstatic.com",
    "js.stripe.com",
    "api.stripe.com",
    "player.vimeo.com",
    "www.youtube.com",
    "i.ytimg.com",
    "s3.amazonaws.com",
    "d2v9y0dukr6mq2.cloudfront.net",
    "cdn.shopify.com",
    "use.typekit.net",
    "stackpath.bootstrapcdn.com",
    "upload.wikimedia.org",
    "pbs.twimg.com",
    "abs.twimg.com",
    "platform.twitter.com",
    "static.xx.fbcdn.net",
    "scontent.xx.fbcdn.net",
    "api.github.com",
    "avatars.githubusercontent.com",
    "cdn.ampproject.org",
    "polyfill.io",
    "www.recaptcha.net",
    "challenges.cloudflare.com",
};
constexpr std::string_view kFirstPartyPrefixes[] = {"",     "www.", "www.",   "static.", "cdn.",
                                                    "img.", "api.", "media.", "assets."};
constexpr std::string_view kWords[] = {
    "home",     "news",     "world",   "sports",   "video",    "article",  "gallery", "product",
    "search",   "login",    "account", "cart",     "checkout", "weather",  "market",  "travel",
    "health",   "science",  "tech",    "culture",  "opinion",  "review",   "guide",   "recipe",
    "banner",   "header",   "footer",  "sidebar",  "logo",     "hero",     "thumb",   "avatar",
    "main",     "vendor",   "runtime", "polyfill", "bundle",   "app",      "player",  "widget",
    "comments", "share",    "social",  "feed",     "profile",  "settings", "photo",   "story",
    "live",     "election", "finance", "football", "music",    "movies",   "books",   "games",
    "auto",     "style",    "food",    "energy",
};
constexpr std::string_view kUtmSources[] = {"google", "facebook", "twitter",  "newsletter",
                                            "bing",   "reddit",   "linkedin", "instagram"};
constexpr std::string_view kUtmMediums[] = {"cpc",      "social",  "email",
                                            "referral", "display", "organic"};
// "jpg" is listed twice to double its share among image extensions.
constexpr std::string_view kImageExtensions[] = {"jpg", "jpg", "png", "webp", "gif", "svg"};

// Request type texts with their weights (per mille of subresources).
struct TypeWeight {
  std::string_view text;
  unsigned weight;
};
constexpr TypeWeight kSubresourceTypes[] = {
    {"image", 300},     {"script", 220},  {"xmlhttprequest", 110}, {"xhr", 15},
    {"stylesheet", 70}, {"font", 40},     {"subdocument", 25},     {"sub_frame", 10},
    {"media", 20},      {"ping", 20},     {"beacon", 10},          {"websocket", 10},
    {"other", 30},      {"imageset", 10}, {"object", 5},           {"csp_report", 5},
    {"main_frame", 5},  {"document", 5},
};
// Third-party trackers are mostly scripts, pixels and calls.
constexpr TypeWeight kTrackerTypes[] = {
    {"script", 380},     {"image", 250}, {"xmlhttprequest", 150}, {"ping", 80},
    {"subdocument", 80}, {"beacon", 30}, {"other", 30},
};

// N is taken from the array type, so only real arrays can be passed, never pointers.
template <size_t N>
std::string_view pick(CorpusRandom& rng, const std::string_view (&items)[N]) {
  return items[rng.below(N)];
}

// Picks a type with probability proportional to its weight. The draw is below the weights' own
// total (910 for kSubresourceTypes, 1000 for kTrackerTypes), so the weights need not add up to any
// fixed sum.
template <size_t N>
std::string_view pick_type(CorpusRandom& rng, const TypeWeight (&weights)[N]) {
  unsigned total = 0;
  for (const TypeWeight& w : weights) total += w.weight;
  unsigned draw = static_cast<unsigned>(rng.below(total));
  // Walks the weights, subtracting each. For example, in kTrackerTypes a draw of 500 passes
  // "script" (500 ≥ 380, leaving 120) and lands in "image" (120 < 250).
  for (const TypeWeight& w : weights) {
    if (draw < w.weight) return w.text;
    draw -= w.weight;
  }
  // Reached only if the draw is not below the total.
  return weights[0].text;
}

// Each digit uses the low four bits of the current random word, which is then shifted. A new word
// is drawn at digits 15, 31, 47 and so on, so hex(40) uses three words.
void append_hex(CorpusRandom& rng, size_t digits, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  uint64_t bits = rng.next();
  for (size_t i = 0; i < digits; ++i) {
    if (i % 16 == 15) bits = rng.next();
    out.push_back(kHex[bits & 15]);
    bits >>= 4;
  }
}

std::string number(CorpusRandom& rng, size_t below) { return std::to_string(rng.below(below)); }

// "a-z", digits, '-' and '.', with at least one '.', not an IP address.
bool is_plain_host(std::string_view name) {
  // Names shorter than 4 or longer than 80 characters, or with a leading dot or hyphen or a
  // trailing dot, are refused before the character scan.
  if (name.size() < 4 || name.size() > 80 || name.front() == '.' || name.back() == '.' ||
      name.front() == '-') {
    return false;
  }
  bool dot = false, letter = false;
  for (char c : name) {
    if (c == '.') {
      dot = true;
    } else if (c >= 'a' && c <= 'z') {
      letter = true;
    } else if (!(c >= '0' && c <= '9') && c != '-') {
      return false;
    }
  }
  return dot && letter && name.find("..") == std::string_view::npos;
}

// Collects names into a list in first-seen order, up to a bound.
class NameList {
 public:
  // `out_` refers to the caller's vector, which must outlive the NameList; names already in it
  // count toward `max` but are not in `seen_`.
  NameList(std::vector<std::string>& out, size_t max) : out_(out), max_(max) {}
  bool full() const { return out_.size() >= max_; }
  void add(std::string_view name) {
    if (name.starts_with("www.")) name.remove_prefix(4);
    if (full() || !is_plain_host(name)) return;
    // The name is added to `out_` only when it was not already in `seen_`, so duplicates are
    // ignored and keep no slot.
    if (seen_.insert(std::string(name)).second) out_.emplace_back(name);
  }

 private:
  std::vector<std::string>& out_;
  size_t max_;
  std::unordered_set<std::string> seen_;
};

// Adds the non-negated entries of a `sep`-separated domain list.
void add_domains(std::string_view list, char sep, NameList& names) {
  // "a.com,~b.a.com,,c.org" adds a.com and c.org: negated and empty entries are skipped.
  while (!list.empty()) {
    size_t end = list.find(sep);
    std::string_view entry = list.substr(0, end);
    if (!entry.empty() && entry.front() != '~') names.add(entry);
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
}

void collect_from_line(std::string_view line, NameList& sites, NameList& blocked) {
  // Comment lines ('!') and header lines ('[') give no names.
  if (line.empty() || line.front() == '!' || line.front() == '[') return;
  if (line.starts_with("||")) {
    // "||ads.example.com^", "||ads.example.com^$third-party" and "||ads.example.com^$3p" add
    // ads.example.com to the blocked hosts. Other options after the caret, or a path, add nothing.
    std::string_view rest = line.substr(2);
    size_t caret = rest.find('^');
    if (caret != std::string_view::npos) {
      std::string_view tail = rest.substr(caret + 1);
      if (tail.empty() || tail == "$third-party" || tail == "$3p")
        blocked.add(rest.substr(0, caret));
    }
  }
  // A cosmetic rule such as "a.com,b.org##.ad" has its domain part before the first '#'. Requiring
  // hash > 0 skips generic rules like "##.ad", and the character check skips network rules whose
  // url or options hold a '#'.
  size_t hash = line.find('#');
  if (hash != std::string_view::npos && hash > 0 && hash + 1 < line.size()) {
    std::string_view before = line.substr(0, hash);
    char next = line[hash + 1];
    if ((next == '#' || next == '@' || next == '?' || next == '$' || next == '%') &&
        before.find_first_of("/|$^*=") == std::string_view::npos) {
      add_domains(before, ',', sites);
      // Cosmetic lines return here, so their text is never searched for a domain= option.
      return;
    }
  }
  size_t domain = line.find("domain=");
  // The '$' must come before "domain=", so only an option of a network rule counts. In
  // "||x.com^$script,domain=a.com|~b.org" the value "a.com|~b.org" adds a.com.
  if (domain != std::string_view::npos && line.rfind('$', domain) != std::string_view::npos) {
    std::string_view value = line.substr(domain + 7);
    add_domains(value.substr(0, value.find(',')), '|', sites);
  }
}

// Builds the urls of one page load.
class PageGenerator {
 public:
  PageGenerator(CorpusRandom& rng, const CorpusNames& names) : rng_(rng), names_(names) {}

  // The site is drawn skewed, so names found early in the lists make up most of the page loads.
  // The document request gets an empty source url in most draws, as a top-level load has none.
  void page_load(size_t budget, std::vector<CorpusRequest>& out) {
    const std::string& site = names_.sites[rng_.skewed(names_.sites.size())];
    std::string scheme = rng_.percent(93) ? "https://" : "http://";
    std::string page = scheme + (rng_.percent(60) ? "www." : "") + site + document_path();
    // The '?' test matters because the search path already holds a query, so tracking parameters
    // are then joined with '&'.
    if (rng_.percent(25)) append_query(page, page.find('?') == std::string::npos);
    out.push_back({page, rng_.percent(70) ? std::string() : page,
                   rng_.percent(80) ? "main_frame" : "document"});
    // Each page asks for 10 plus a draw below 50 subresources.
    size_t subresources = 10 + rng_.below(50);
    // Each subresource checks `budget`, and the document is pushed only when page_load is entered
    // below the budget, so the corpus never grows past `count`.
    for (size_t i = 0; i < subresources && out.size() < budget; ++i) {
      out.push_back(subresource(site, scheme, page));
    }
  }

 private:
  CorpusRequest subresource(const std::string& site, const std::string& scheme,
                            const std::string& page) {
    // Draws below 52 give a first-party host, 52 to 79 a shared host, and the rest a blocked host
    // drawn skewed like the sites.
    size_t kind = rng_.below(100);
    std::string host;
    std::string_view type;
    if (kind < 52) {
      host = std::string(pick(rng_, kFirstPartyPrefixes)) + site;
      type = pick_type(rng_, kSubresourceTypes);
    } else if (kind < 80) {
      host = pick(rng_, kCommonHosts);
      type = pick_type(rng_, kSubresourceTypes);
    } else {
      host = names_.blocked_hosts[rng_.skewed(names_.blocked_hosts.size())];
      if (rng_.percent(30)) host = std::string(rng_.percent(50) ? "www." : "cdn.") + host;
      type = pick_type(rng_, kTrackerTypes);
    }
    std::string url;
    // Websocket types, plus one in a hundred other draws, get a ws or wss url whose path does not
    // depend on the type.
    if (type == "websocket" || rng_.percent(1)) {
      url = (rng_.percent(80) ? "wss://" : "ws://") + host + websocket_path();
    } else {
      // Only http pages can give http subresources; https pages always give https ones.
      url = (scheme == "http://" && rng_.percent(50) ? "http://" : "https://") + host;
      url += path_for(type, page);
      if (rng_.percent(12)) append_query(url, url.find('?') == std::string::npos);
    }
    return {std::move(url), page, std::string(type)};
  }

  std::string word() { return std::string(pick(rng_, kWords)); }

  // Six path shapes, for example "/", "/news/live-4821.html", "/2019/3/14/news-live/" or
  // "/search?q=home+tech".
  std::string document_path() {
    switch (rng_.below(6)) {
      case 0:
        return "/";
      case 1:
        return "/" + word() + "/" + word() + "-" + number(rng_, 100000) + ".html";
      case 2:
        return "/20" + std::to_string(15 + rng_.below(10)) + "/" +
               std::to_string(1 + rng_.below(12)) + "/" + std::to_string(1 + rng_.below(28)) + "/" +
               word() + "-" + word() + "/";
      case 3:
        return "/search?q=" + word() + "+" + word();
      case 4:
        return "/" + word() + "/";
      default:
        return "/" + word() + "/" + number(rng_, 1000000) + "/" + word();
    }
  }

  std::string websocket_path() {
    switch (rng_.below(3)) {
      case 0:
        return "/socket.io/?EIO=4&transport=websocket";
      case 1:
        return "/ws/" + word() + "?token=" + hex(24);
      default:
        return "/cable";
    }
  }

  std::string hex(size_t digits) {
    std::string out;
    append_hex(rng_, digits, out);
    return out;
  }

  // Chooses a path by the exact type text. Types with no branch of their own, such as "other",
  // fall to the final generic paths.
  std::string path_for(std::string_view type, const std::string& page) {
    if (type == "script") {
      switch (rng_.below(6)) {
        case 0:
          return "/assets/js/" + word() + "." + hex(8) + ".js";
        case 1:
          return "/static/js/main." + hex(8) + ".chunk.js";
        case 2:
          return "/wp-includes/js/jquery/jquery.min.js?ver=3.7.1";
        case 3:
          return "/js/" + word() + ".min.js";
        case 4:
          return "/gtag/js?id=G-" + hex(10);
        default:
          return "/" + word() + "/" + word() + ".js";
      }
    }
    if (type == "image" || type == "imageset") {
      std::string_view ext = pick(rng_, kImageExtensions);
      switch (rng_.below(5)) {
        case 0:
          return "/images/" + word() + "-" + number(rng_, 500) + "." + std::string(ext);
        case 1:
          return "/wp-content/uploads/2024/0" + std::to_string(1 + rng_.below(9)) + "/" + word() +
                 "-" + number(rng_, 1200) + "x" + number(rng_, 900) + ".jpg";
        case 2:
          return "/img/" + hex(16) + ".webp";
        case 3:
          return "/pixel.gif?id=" + number(rng_, 100000) + "&r=" + hex(8);
        default:
          return "/" + word() + "/" + hex(12) + "." + std::string(ext);
      }
    }
    if (type == "stylesheet") {
      return rng_.percent(50) ? "/css/" + word() + "." + hex(8) + ".css"
                              : "/assets/css/style.css?v=" + number(rng_, 1000);
    }
    if (type == "font") {
      return rng_.percent(50) ? "/fonts/" + word() + "-regular.woff2"
                              : "/s/roboto/v30/" + hex(20) + ".woff2";
    }
    if (type == "xmlhttprequest" || type == "xhr") {
      switch (rng_.below(4)) {
        case 0:
          return "/api/v" + std::to_string(1 + rng_.below(3)) + "/" + word() + "/" +
                 number(rng_, 100000);
        case 1:
          return "/graphql?operationName=" + word();
        case 2:
          return "/wp-json/wp/v2/" + word() + "?per_page=10";
        default:
          return "/ajax/" + word() + ".php?id=" + number(rng_, 10000);
      }
    }
    if (type == "ping" || type == "beacon") {
      std::string encoded;
      // The page url becomes one query value by encoding ':' and '/', and by turning '?', '&' and
      // '=' into "%3F", so it cannot add parameters to the outer query.
      for (char c : page) {
        if (c == ':')
          encoded += "%3A";
        else if (c == '/')
          encoded += "%2F";
        else if (c == '?' || c == '&' || c == '=')
          encoded += "%3F";
        else
          encoded.push_back(c);
      }
      return rng_.percent(60)
                 ? "/collect?v=2&tid=G-" + hex(10) + "&cid=" + number(rng_, 1000000000) + "." +
                       number(rng_, 1000000000) + "&t=pageview&dl=" + encoded
                 : "/beacon?e=" + word() + "&ts=17155" + number(rng_, 100000000);
    }
    if (type == "media") {
      switch (rng_.below(3)) {
        case 0:
          return "/video/" + number(rng_, 100000) + "/" + word() + ".mp4";
        case 1:
          return "/hls/" + hex(12) + "/seg-" + number(rng_, 500) + ".ts";
        default:
          return "/audio/" + word() + ".mp3";
      }
    }
    if (type == "subdocument" || type == "sub_frame") {
      return rng_.percent(50) ? "/embed/" + hex(11)
                              : "/widgets/" + word() + ".html?id=" + number(rng_, 10000);
    }
    if (type == "object") return "/flash/" + word() + ".swf";
    if (type == "csp_report") return "/csp-report";
    if (type == "document" || type == "main_frame") return document_path();
    switch (rng_.below(4)) {
      case 0:
        return "/manifest.json";
      case 1:
        return "/favicon.ico";
      case 2:
        return "/sw.js";
      default:
        return "/" + word() + ".json";
    }
  }

  // Tracking parameters as campaigns and ad clicks leave them.
  void append_query(std::string& url, bool first) {
    // `first` says whether the url still lacks a query, and so whether to start one or extend it.
    url.push_back(first ? '?' : '&');
    switch (rng_.below(4)) {
      case 0:
        url += "utm_source=" + std::string(pick(rng_, kUtmSources)) +
               "&utm_medium=" + std::string(pick(rng_, kUtmMediums)) + "&utm_campaign=" + word();
        break;
      case 1:
        url += "fbclid=IwAR" + hex(40);
        break;
      case 2:
        url += "gclid=Cj0KCQjw" + hex(32);
        break;
      default:
        url += "ref=" + word() + "&utm_content=" + word();
        break;
    }
  }

  CorpusRandom& rng_;
  const CorpusNames& names_;
};

// Advances the seed by a constant and mixes the result. It is used only to spread one seed over
// the four state words.
uint64_t splitmix64(uint64_t& state) {
  uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// `k` must be between 1 and 63, since a shift by 64 is undefined; the calls use 7 and 45.
uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

// Each state word takes the next splitmix64 output, so equal seeds give equal sequences and so
// equal corpora.
CorpusRandom::CorpusRandom(uint64_t seed) {
  for (uint64_t& word : state_) word = splitmix64(seed);
}

// The result is taken from `state_[1]` before the shift-xor-rotate update of the four words, so
// each call returns a value and then moves the state on.
uint64_t CorpusRandom::next() {
  const uint64_t result = rotl(state_[1] * 5, 7) * 9;
  const uint64_t t = state_[1] << 17;
  state_[2] ^= state_[0];
  state_[3] ^= state_[1];
  state_[1] ^= state_[2];
  state_[0] ^= state_[3];
  state_[2] ^= t;
  state_[3] = rotl(state_[3], 45);
  return result;
}

// Squaring skews the draws toward low indices. An index below n/4 comes up whenever u is below
// 2^31, so half the time, and not a quarter of the time as with a uniform draw.
size_t CorpusRandom::skewed(size_t n) {
  if (n == 0) return 0;
  // A uniform draw in [0, 2^32), squared and scaled into [0, n).
  const unsigned __int128 u = next() >> 32;
  return static_cast<size_t>((u * u * n) >> 64);
}

CorpusNames collect_corpus_names(const std::vector<std::string_view>& list_texts, size_t max_sites,
                                 size_t max_blocked) {
  CorpusNames names;
  NameList sites(names.sites, max_sites);
  NameList blocked(names.blocked_hosts, max_blocked);
  for (std::string_view text : list_texts) {
    size_t start = 0;
    // Scanning a text stops once both lists are full; later texts are still entered, but their
    // loop ends at once.
    while (start < text.size() && !(sites.full() && blocked.full())) {
      size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(start, end - start);
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
      collect_from_line(line, sites, blocked);
      start = end + 1;
    }
  }
  return names;
}

std::vector<CorpusRequest> make_request_corpus(const std::vector<std::string_view>& list_texts,
                                               uint64_t seed, size_t count) {
  CorpusNames names = collect_corpus_names(list_texts);
  // Fallback names are appended after the collected ones without removing duplicates, so skewed
  // draws still favor names from the lists.
  if (names.sites.size() < 50)
    names.sites.insert(names.sites.end(), std::begin(kFallbackSites), std::end(kFallbackSites));
  if (names.blocked_hosts.size() < 50) {
    names.blocked_hosts.insert(names.blocked_hosts.end(), std::begin(kFallbackBlocked),
                               std::end(kFallbackBlocked));
  }
  CorpusRandom rng(seed);
  PageGenerator pages(rng, names);
  std::vector<CorpusRequest> corpus;
  corpus.reserve(count);
  while (corpus.size() < count) pages.page_load(count, corpus);
  return corpus;
}

std::vector<CorpusRequest> five_list_corpus() {
  static const char* kNames[] = {"ruleset_2.txt", "ruleset_3.txt", "ruleset_4.txt",
                                 "ruleset_17.txt", "ruleset_18.txt"};
  std::vector<std::string> texts;
  // read_list falls back to the sample, so the same sample text can be read five times when no
  // data is fetched.
  for (const char* name : kNames) texts.push_back(read_list(name));
  // The views point into `texts`, which lives until make_request_corpus has returned and has
  // copied every name it keeps.
  std::vector<std::string_view> views(texts.begin(), texts.end());
  return make_request_corpus(views);
}

}  // namespace veltrosia::bench
