// Per-call cost of the request path: ParsedUrl::parse, registrable_domain_range
// and Request::build over a few hundred realistic urls (BM_RequestBuild with a
// new source url for every request, the worst case for the per-thread memory
// of the last source url; BM_RequestBuildPageLoads with 25 requests a page).
// Each benchmark iteration is one call (cycling through the urls), so the
// reported time is the time per call; run with --benchmark_repetitions=N to
// get medians.
//
// Hosts come from the "||host^" rules of the real general list when it is
// fetched (bench/fetch-data), else from the committed urls below alone.
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "support/bench_data.h"
#include "url/parser.h"
#include "url/request.h"

namespace veltrosia {
namespace {

// Page urls that make the requests.
constexpr std::string_view kPages[] = {
    "https://www.nytimes.com/2024/05/12/world/europe/election-results.html",
    "https://edition.cnn.com/2024/05/12/politics/index.html",
    "https://www.bbc.co.uk/news/world-us-canada-68998876",
    "https://www.reddit.com/r/programming/comments/1cq2abc/some_title/",
    "https://stackoverflow.com/questions/123456/how-to-parse-a-url-in-c",
    "https://www.amazon.de/dp/B0C1234567?ref_=nav_signin&th=1",
    "https://news.yahoo.co.jp/articles/0a1b2c3d4e5f",
    "https://m.example.com.au/shop/item?id=42",
};

// Requests seen on such pages: first-party assets, third-party trackers and
// ad calls with long query strings.
constexpr std::string_view kRequests[] = {
    "https://static01.nyt.com/images/2024/05/12/multimedia/"
    "12election-superJumbo.jpg?quality=75&auto=webp",
    "https://www.googletagmanager.com/gtag/js?id=G-ABCDEF1234&l=dataLayer&cx=c",
    "https://www.google-analytics.com/g/"
    "collect?v=2&tid=G-ABCDEF1234&gtm=45je45f0&_p=1715512345678&cid=1234567890.1715512345&ul=en-us&"
    "sr=1920x1080&uaa=x86&uab=64&uafvl=Chromium%3B124.0.6367.118&uamb=0&uam=&uap=Linux&uapv=6.5.0&"
    "uaw=0&are=1&pae=1&_s=1&sid=1715512345&sct=1&seg=0&dl=https%3A%2F%2Fwww.nytimes.com%2F&dt="
    "Title&en=page_view&_fv=1&_ss=1",
    "https://securepubads.g.doubleclick.net/gampad/"
    "ads?pvsid=3745846829271930&correlator=1797218423839463&eid=31083373%2C31083426&output=ldjh&"
    "gdfp_req=1&vrg=202405080101&ptt=17&impl=fifs&iu_parts=29390238%2Cnyt%2Chomepage&enc_prev_ius=%"
    "2F0%2F1%2F2&prev_iu_szs=970x250%7C728x90&fluid=height&ifi=1&didk=3466372914&sfv=1-0-40",
    "https://pagead2.googlesyndication.com/pagead/js/adsbygoogle.js?client=ca-pub-1234567890123456",
    "https://connect.facebook.net/en_US/fbevents.js",
    "https://www.facebook.com/tr/"
    "?id=123456789012345&ev=PageView&dl=https%3A%2F%2Fedition.cnn.com%2F&rl=&if=false&ts="
    "1715512345678&sw=1920&sh=1080&v=2.9.156&r=stable&ec=0&o=4126&fbp=fb.1.1715512345.1234567890&"
    "it=1715512345000&coo=false&rqm=GET",
    "https://cdn.cnn.com/cnnnext/dam/assets/240512093015-election-super-169.jpg",
    "https://ichef.bbci.co.uk/news/976/cpsprodpb/1234/production/_133261234_gettyimages.jpg.webp",
    "https://static.files.bbci.co.uk/orbit/3.0.0/js/orb.min.js",
    "https://www.redditstatic.com/desktop2x/Chat~Governance~Reddit.abcdef123456.js",
    "https://preview.redd.it/"
    "some-image-v0-abcdefghijkl.jpg?width=640&crop=smart&auto=webp&s=0123456789abcdef",
    "https://cdn.sstatic.net/Js/stub.en.js?v=1234567890ab",
    "https://i.sstatic.net/abcde.png",
    "https://m.media-amazon.com/images/I/71AbCdEfGhL._AC_SL1500_.jpg",
    "https://fls-eu.amazon.de/1/batch/1/OP/"
    "A1PA6795UKMFR9:262-1234567-1234567:ABCDEFGHIJ$uedata=s:%2Frd%2Fuedata%3Fstaticb%26id%"
    "3DABCDEFGHIJ:0",
    "https://s.yimg.jp/images/ds/yas/ya-1.6.2.min.js",
    "https://yads.yjtag.yahoo.co.jp/"
    "tag?s=12345_67890&fr_id=yads_1234567-0&p_elem=yads12345&u=https%3A%2F%2Fnews.yahoo.co.jp%2F",
    "https://bat.bing.com/action/"
    "0?ti=12345678&tm=gtm002&Ver=2&mid=0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9&sid=abcdef12&vid="
    "12345678&vids=1&msclkid=N&pi=918639831&lg=en-US&sw=1920&sh=1080&sc=24&nwd=1&p=https%3A%2F%"
    "2Fstackoverflow.com%2F&r=&lt=1234&evt=pageLoad&sv=1&rn=123456",
    "https://c.amazon-adsystem.com/aax2/apstag.js",
    "https://ib.adnxs.com/ut/v3/prebid",
    "https://fastlane.rubiconproject.com/a/api/"
    "fastlane.json?account_id=12345&site_id=67890&zone_id=112233&size_id=15&alt_size_ids=2%2C9&rp_"
    "floor=0.01&rf=https%3A%2F%2Fwww.example.com%2F&tg_fl.eid=div-gpt-ad-1&rand=0.123456789",
    "https://tpc.googlesyndication.com/simgad/12345678901234567890",
    "https://sb.scorecardresearch.com/"
    "b?c1=2&c2=3005086&ns__t=1715512345678&ns_c=UTF-8&cv=3.1&c8=Title&c7=https%3A%2F%2Fwww.example."
    "com%2F&c9=",
    "https://cdn.taboola.com/libtrc/nytimes-network/loader.js",
    "https://js-sec.indexww.com/ht/p/123456-789012345678901.js",
    "wss://nexus-websocket-a.intercom.io/pubsub/"
    "5-abcdef?X-Nexus-New-Client=true&X-Nexus-Version=0.14.0",
    "https://xn--mnchen-3ya.de/stadt/bilder/marienplatz.jpg",
    "https://m.example.com.au/static/app.3f9a1c.js",
    "https://a.b.c.d.e.example.github.io/assets/main.css",
};

std::vector<std::string> request_urls() {
  std::vector<std::string> urls(std::begin(kRequests), std::end(kRequests));
  // Third-party hosts of the real list, as script and pixel requests.
  size_t taken = 0;
  for (const std::string& line : bench::split_lines(bench::read_list("ruleset_2.txt"))) {
    if (taken == 300) break;
    if (line.rfind("||", 0) != 0) continue;
    const size_t end = line.find_first_of("^/$*", 2);
    if (end == std::string::npos || line[end] != '^') continue;
    const std::string host = line.substr(2, end - 2);
    urls.push_back(taken % 2 == 0 ? "https://" + host + "/js/tag.min.js?v=20240512&site=12345"
                                  : "https://" + host + "/pixel.gif?uid=abc123&ts=1715512345678");
    ++taken;
  }
  return urls;
}

void BM_ParsedUrlParse(benchmark::State& state) {
  const std::vector<std::string> urls = request_urls();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ParsedUrl::parse(urls[i]));
    if (++i == urls.size()) i = 0;
  }
}
BENCHMARK(BM_ParsedUrlParse);

void BM_RegistrableDomainRange(benchmark::State& state) {
  std::vector<std::string> hosts;
  for (const std::string& url : request_urls())
    hosts.emplace_back(ParsedUrl::parse(url)->host_text());
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(registrable_domain_range(hosts[i]));
    if (++i == hosts.size()) i = 0;
  }
}
BENCHMARK(BM_RegistrableDomainRange);

void BM_RequestBuild(benchmark::State& state) {
  const std::vector<std::string> urls = request_urls();
  size_t i = 0;
  for (auto _ : state) {
    const std::string_view page = kPages[i % std::size(kPages)];
    benchmark::DoNotOptimize(Request::build(urls[i], page, "script", "get"));
    if (++i == urls.size()) i = 0;
  }
}
BENCHMARK(BM_RequestBuild);

// As above, with each page making 25 requests in a row, as a page load does
// (the source url repeats, as it does for most requests).
void BM_RequestBuildPageLoads(benchmark::State& state) {
  const std::vector<std::string> urls = request_urls();
  size_t i = 0;
  for (auto _ : state) {
    const std::string_view page = kPages[(i / 25) % std::size(kPages)];
    benchmark::DoNotOptimize(Request::build(urls[i], page, "script", "get"));
    if (++i == urls.size()) i = 0;
  }
}
BENCHMARK(BM_RequestBuildPageLoads);

void BM_HashTokensOfUrl(benchmark::State& state) {
  const std::vector<std::string> urls = request_urls();
  size_t i = 0;
  for (auto _ : state) {
    TokenList tokens;
    hash_tokens(urls[i], false, false, &tokens);
    benchmark::DoNotOptimize(tokens.size());
    if (++i == urls.size()) i = 0;
  }
}
BENCHMARK(BM_HashTokensOfUrl);

}  // namespace
}  // namespace veltrosia
