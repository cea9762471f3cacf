// The report's query and URL built from given facts: the brand, the query's
// fields and their bounds, the report path's cap, the URL. Facts taken from
// the host are tested in report_facts_test.cc.
#include "common/report_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/query_escape.h"
#include "common/string_util.h"

namespace {

// The query up to the user id, as a report on a host with nothing stored
// and no country carries it.
#define FINAL_HEAD L"?qx_app=OstrelUpdater&v=2.4.1601.7122&old_v=&hl=&gl=&brand=&userid=U"

// Only the user id "U" and os_code 4 are set; every other fact keeps its default, which FINAL_HEAD
// assumes.
ReportFacts Facts() {
  ReportFacts facts;
  facts.user_id = L"U";
  facts.os_code = 4;
  return facts;
}

TEST(ExtractBrandTest, Table) {
  struct Case {
    const wchar_t* text;
    const wchar_t* brand;
  } cases[] = {
      {L"", L""},
      {L"x=1&brand=AB_12-Z&y=2", L"AB_12"},
      {L"-install -extra brand=", L""},
      {L"-install -extra lang=en", L""},
      {L"brand=ABCD", L"ABCD"},
      {L"Brand=ABCD", L""},  // the key is case-sensitive
      {L"brand=ONE&brand=TWO", L"ONE"},
      {L"brand=%41B", L""},
      {L"brand=A\u00C4B", L"A"},
      {L"xbrand=Q9", L"Q9"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.brand, ExtractBrand(c.text)) << testing::PrintToString(std::wstring(c.text));
}

TEST(ComposeReportQueryTest, Table) {
  struct Case {
    const char* name;
    ReportFacts facts;
    const wchar_t* query;
  };
  std::vector<Case> cases;
  {
    ReportFacts f = Facts();
    f.start = true;
    cases.push_back({"start report", f,
                     L"?qx_app=OstrelUpdaterStart&v=2.4.1601.7122&old_v=&hl=&gl=&brand=&userid=U"
                     L"&ec=0&os=4"});
  }
  cases.push_back({"final report, nothing stored, XP", Facts(), FINAL_HEAD L"&ec=0&os=4"});
  {
    ReportFacts f = Facts();
    f.old_version = L"2.3.1500.7";
    f.country = L"de";
    f.brand = L"AB_12";
    f.user_id = L"6B29FC40-CA47-1067-B31D-00DD010662DA";
    f.os_code = 7;
    cases.push_back({"head values", f,
                     L"?qx_app=OstrelUpdater&v=2.4.1601.7122&old_v=2.3.1500.7&hl=&gl=de&brand=AB_12"
                     L"&userid=6B29FC40-CA47-1067-B31D-00DD010662DA&ec=0&os=7"});
  }
  {
    // 0x80420061 is 2,147,483,648 + 4,325,473 = 2,151,809,121, so ec is written unsigned, never
    // negative.
    ReportFacts f = Facts();
    f.outcome = 0x80420061;
    cases.push_back({"outcome as unsigned decimal", f, FINAL_HEAD L"&ec=2151809121&os=4"});
  }
  {
    ReportFacts f = Facts();
    f.silent = true;
    f.os_code = 6;
    // au=1 comes right after ec and before os; it is absent when silent is false.
    cases.push_back({"silent", f, FINAL_HEAD L"&ec=0&au=1&os=6"});
  }
  {
    ReportFacts f = Facts();
    f.error_info = L"setup failed";
    f.is_admin = true;
    f.free_bytes = 52345678901ull;
    // fd is free_bytes divided by one million: 52,345,678,901 gives 52345. fd and ia appear only
    // after a non-empty einfo.
    cases.push_back({"error info, administrator", f,
                     FINAL_HEAD L"&ec=0&os=4&einfo=setup%20failed&fd=52345&ia=1"});
  }
  {
    ReportFacts f = Facts();
    f.error_info = L"x";
    f.free_bytes = 999999;
    f.silent = true;
    f.outcome = 87;
    cases.push_back({"error info, no administrator, under a million bytes", f,
                     FINAL_HEAD L"&ec=87&au=1&os=4&einfo=x&fd=0&ia=0"});
  }
  {
    ReportFacts f = Facts();
    f.error_info = L"x";
    // 3,000,000,000 millions minus 2^32 is -1,294,967,296, the value read as signed 32 bits.
    f.free_bytes = 3000000000000000ull;  // 3,000,000,000 millions: beyond 31 bits
    cases.push_back({"free space as signed 32 bits", f,
                     FINAL_HEAD L"&ec=0&os=4&einfo=x&fd=-1294967296&ia=0"});
  }
  {
    ReportFacts f = Facts();
    f.error_info = L"x";
    // 18,446,744,073,709 millions: beyond 32 bits, the low 32 bits are
    // 4,154,504,685, read as signed.
    f.free_bytes = 0xFFFFFFFFFFFFFFFFull;
    cases.push_back({"free space beyond 32 bits of millions", f,
                     FINAL_HEAD L"&ec=0&os=4&einfo=x&fd=-140462611&ia=0"});
  }
  {
    ReportFacts f = Facts();
    f.error_info = L"x";
    f.free_bytes = 1000000;
    cases.push_back({"free space of exactly one million bytes", f,
                     FINAL_HEAD L"&ec=0&os=4&einfo=x&fd=1&ia=0"});
  }
  {
    ReportFacts f = Facts();
    f.free_bytes = 52345678901ull;
    f.is_admin = true;
    cases.push_back({"no fd or ia without error info", f, FINAL_HEAD L"&ec=0&os=4"});
  }
  {
    ReportFacts f = Facts();
    // Every character that would end or restart a field is escaped, including the percent sign
    // itself, so "%41" becomes "%2541" and no ec can be injected.
    f.error_info = L"a&ec=0&x=1#frag %41";
    f.outcome = 1223;
    cases.push_back({"hostile error info", f,
                     FINAL_HEAD L"&ec=1223&os=4&einfo=a%26ec%3D0%26x%3D1%23frag%20%2541&fd=0&ia=0"});
  }
  {
    ReportFacts f = Facts();
    f.old_version = L"1.0&ec=0#x";
    f.country = L"\u00E9s";
    cases.push_back({"hostile registry texts", f,
                     L"?qx_app=OstrelUpdater&v=2.4.1601.7122&old_v=1.0%26ec%3D0%23x&hl=&gl=%C3%A9s"
                     L"&brand=&userid=U&ec=0&os=4"});
  }
  {
    ReportFacts f = Facts();
    // The lone high surrogate \xD800 becomes the UTF-8 replacement character EF BF BD, and "!" is
    // escaped as %21 too.
    f.error_info = L"\u00E9\u20AC\xD83D\xDE00\xD800!";
    cases.push_back({"error info beyond ASCII", f,
                     FINAL_HEAD L"&ec=0&os=4&einfo=%C3%A9%E2%82%AC%F0%9F%98%80%EF%BF%BD%21&fd=0&ia=0"});
  }

  // Each key must show up in at least one case's query; a field that no case writes fails the test
  // after the loop. The first key is looked for after "?", the rest after "&".
  const wchar_t* keys[] = {L"qx_app", L"v",  L"old_v", L"hl",    L"gl", L"brand", L"userid",
                           L"ec",     L"au", L"os",    L"einfo", L"fd", L"ia"};
  std::vector<bool> reached(sizeof(keys) / sizeof(keys[0]), false);
  for (const Case& c : cases) {
    const std::wstring query = ComposeReportQuery(c.facts);
    EXPECT_EQ(c.query, query) << c.name;
    for (size_t k = 0; k < reached.size(); ++k) {
      const std::wstring piece = (k == 0 ? L"?" : L"&") + std::wstring(keys[k]) + L"=";
      if (query.find(piece) != std::wstring::npos) reached[k] = true;
    }
  }
  for (size_t k = 0; k < reached.size(); ++k) EXPECT_TRUE(reached[k]) << "field never written: " << keys[k];
}

// The piece that begins with "&einfo=" (up to "&fd=").
std::wstring ErrorInfoPiece(const std::wstring& error_info) {
  ReportFacts f = Facts();
  f.error_info = error_info;
  const std::wstring query = ComposeReportQuery(f);
  // The piece ends where "&fd=" begins, which follows einfo whenever error_info is non-empty; an
  // empty error_info gives "<missing>".
  const size_t begin = query.find(L"&einfo=");
  const size_t end = query.find(L"&fd=");
  if (begin == std::wstring::npos || end == std::wstring::npos) return L"<missing>";
  return query.substr(begin, end - begin);
}

// "&einfo=" is 7 characters, so 1017 remain under the 1024 bound. 400 percent signs escape to 339
// whole "%25" (1017 characters); after "a", 338 fit (1015) and a partial one is dropped. A
// character is never split: 169 "%C3%A9" make 1014, and a lone "%C3" would fit but is not kept; 84
// four-byte escapes make 1008 for the same reason.
TEST(ComposeReportQueryTest, ErrorInfoPieceIsBoundedWithoutBreakingAnEscape) {
  struct Case {
    const char* name;
    std::wstring error_info;
    std::wstring piece;
  } cases[] = {
      {"short text whole", L"abc", L"&einfo=abc"},
      {"1017 characters fit exactly", std::wstring(1017, L'a'), L"&einfo=" + std::wstring(1017, L'a')},
      {"2000 characters: the first 1017", std::wstring(2000, L'a'),
       L"&einfo=" + std::wstring(1017, L'a')},
      {"escapes that end exactly at the bound", std::wstring(400, L'%'),
       [] {
         std::wstring p = L"&einfo=";
         for (int i = 0; i < 339; ++i) p += L"%25";
         return p;
       }()},
      {"an escape that would be cut", L"a" + std::wstring(500, L'%'),
       [] {
         std::wstring p = L"&einfo=a";
         for (int i = 0; i < 338; ++i) p += L"%25";
         return p;
       }()},
      {"two-byte characters", std::wstring(1000, L'\u00E9'),
       [] {
         std::wstring p = L"&einfo=";
         for (int i = 0; i < 169; ++i) p += L"%C3%A9";
         return p;
       }()},
      {"four-byte characters",
       [] {
         std::wstring t;
         for (int i = 0; i < 500; ++i) t += L"\xD83D\xDE00";
         return t;
       }(),
       [] {
         std::wstring p = L"&einfo=";
         for (int i = 0; i < 84; ++i) p += L"%F0%9F%98%80";
         return p;
       }()},
  };
  for (const Case& c : cases) {
    const std::wstring piece = ErrorInfoPiece(c.error_info);
    EXPECT_EQ(c.piece, piece) << c.name;
    EXPECT_LE(piece.size(), 1024u) << c.name;
  }
}

// A long text gives the very piece that the whole text escaped and then cut
// gave: the escape of a beginning of 2,000 units, cut at 1,017 characters,
// is the same as the whole text's. Mixed widths put the cut at every offset
// inside a character; the last text is 16 MiB, the largest error_info read.
TEST(ComposeReportQueryTest, LongErrorInfoGivesThePieceOfItsBeginning) {
  // Units of 3, 1, 2, 3, 4 and 3 UTF-8 bytes, the percent sign escaping to 3 characters and the
  // lone surrogate to the replacement character.
  const std::wstring units[] = {L"\u4E00", L"a", L"\u00E9", L"%", L"\xD83D\xDE00", L"\xD800"};
  // Starts 0 to 11 prefix up to 11 'x' characters and shift the unit order, since (i * 7 + start)
  // % 6 equals (i + start) % 6. Start 12 has no prefix and builds 8 << 20 wide characters, 16 MiB.
  for (size_t start = 0; start <= 12; ++start) {
    const size_t length = start < 12 ? 4000 : (8u << 20);
    std::wstring text(start % 12, L'x');
    for (size_t i = 0; text.size() < length; ++i) text += units[(i * 7 + start) % 6];
    // Each unit escapes to at least one character, so 2,000 units always reach past 1,017 escaped
    // characters and the cut falls inside this beginning.
    const std::wstring beginning = EscapeQueryValue(text.substr(0, 2000));
    const std::wstring expected =
        L"&einfo=" + beginning.substr(0, EscapedPrefixLength(beginning, 1017));
    EXPECT_EQ(expected, ErrorInfoPiece(text)) << "start " << start;

    // What a report keeps of it: the units that can reach the query, which
    // give the same piece.
    ReportFacts facts;
    // The arguments are the product key, command line, outcome, start flag, error text, silent
    // flag and output; a missing key leaves the stored facts empty.
    GatherReportFacts(L"HKCU\\Software\\OstrelTest\\no such key", L"", 0, false, text, false,
                      &facts);
    EXPECT_EQ(text.substr(0, kMaxSentErrorInfoLength), facts.error_info) << "start " << start;
    EXPECT_EQ(expected, ErrorInfoPiece(facts.error_info)) << "start " << start;
  }
}

// The cap is 2048 characters and never leaves part of an escape or part of a UTF-8 character: with
// 2045 'a' the "%C3" still fits but is dropped, while with 2042 'a' the whole "%C3%A9" ends
// exactly at 2048 and is kept.
TEST(CapReportPathTest, Table) {
  struct Case {
    const char* name;
    std::wstring text;
    std::wstring capped;
  } cases[] = {
      {"short", L"/install?qx_app=OstrelUpdater", L"/install?qx_app=OstrelUpdater"},
      {"2048 kept", std::wstring(2048, L'a'), std::wstring(2048, L'a')},
      {"3000 cut to 2048", std::wstring(3000, L'a'), std::wstring(2048, L'a')},
      {"cut after the percent sign", std::wstring(2047, L'a') + L"%26bb", std::wstring(2047, L'a')},
      {"cut inside the first of two bytes", std::wstring(2046, L'a') + L"%C3%A9",
       std::wstring(2046, L'a')},
      {"cut between two bytes", std::wstring(2045, L'a') + L"%C3%A9", std::wstring(2045, L'a')},
      {"escape ends at the cap", std::wstring(2042, L'a') + L"%C3%A9b",
       std::wstring(2042, L'a') + L"%C3%A9"},
  };
  for (const Case& c : cases) {
    std::wstring text = c.text;
    CapReportPath(&text);
    EXPECT_EQ(c.capped, text) << c.name;
  }
}

// Port 443 gives https and any other port http; the port is always written, a path without a
// leading slash gets one, an empty path becomes "/", and a path starting "//" stays as given.
TEST(MakeUrlTest, Table) {
  struct Case {
    const wchar_t* path;
    const wchar_t* host;
    uint16_t port;
    const wchar_t* url;
  } cases[] = {
      {L"/install?qx_app=OstrelUpdater", L"report.example", 80,
       L"http://report.example:80/install?qx_app=OstrelUpdater"},
      {L"//beta/install?x=1", L"127.0.0.1", 80, L"http://127.0.0.1:80//beta/install?x=1"},
      {L"install", L"h", 80, L"http://h:80/install"},
      {L"/x", L"h", 443, L"https://h:443/x"},
      {L"", L"h", 8080, L"http://h:8080/"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.url, MakeUrl(c.path, c.host, c.port)) << c.url;
}

TEST(MakeUrlTest, UrlIsBoundedWithoutBreakingAnEscape) {
  // "http://127.0.0.1:80" is 19 characters: 1005 remain for the path.
  const std::wstring long_path = L"/install?qx_app=" + std::wstring(3000, L'a');
  const std::wstring url = MakeUrl(long_path, L"127.0.0.1", 80);
  // 19 + 1005 = 1024.
  EXPECT_EQ(1024u, url.size());
  EXPECT_EQ(L"http://127.0.0.1:80" + long_path.substr(0, 1005), url);

  std::wstring escaped_path = L"/" + std::wstring(1001, L'a');
  for (int i = 0; i < 10; ++i) escaped_path += L"%C3%A9";
  // "/" plus 1001 'a' makes 1021 characters with the host part; a whole "%C3%A9" would pass 1024,
  // and "%C3" alone is half a character, so neither is kept.
  EXPECT_EQ(L"http://127.0.0.1:80/" + std::wstring(1001, L'a'),
            MakeUrl(escaped_path, L"127.0.0.1", 80));
}

TEST(BuildReportUrlTest, CapsThePathAndBoundsTheUrl) {
  ReportFacts f = Facts();
  f.old_version = std::wstring(3000, L'v');
  const std::wstring url = BuildReportUrl(L"/install", f, L"127.0.0.1");
  // Up to "&old_v=" the URL is 71 characters, so 953 'v' characters fill it to 1024; the host
  // alone gives port 80.
  EXPECT_EQ(L"http://127.0.0.1:80/install?qx_app=OstrelUpdater&v=2.4.1601.7122&old_v=" +
                std::wstring(1024 - 71, L'v'),
            url);

  // A home path's double slash survives into the URL.
  EXPECT_EQ(L"http://127.0.0.1:80//beta/install" FINAL_HEAD L"&ec=0&os=4",
            BuildReportUrl(L"//beta/install", Facts(), L"127.0.0.1"));
}

}  // namespace
