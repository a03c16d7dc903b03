// The page address: the candidate rules and the bounds of the search.
#include "context/browser_address.h"

#include <gtest/gtest.h>

#include "channel/manual_loop.h"
#include "context/sim/sim_desktop.h"

namespace morvik::context {
namespace {

using sim::SimElement;

TEST(WebAddress, Candidates) {
  const std::pair<std::string, std::string> cases[] = {
      {"example.com/docs/page?q=1#top", "https://example.com/docs/page"},
      {"http://localhost:8080/app", "http://localhost:8080/app"},
      {"http://intranet:8080/app", ""},
      {"HTTPS://example.com", ""},
      {"ftp://example.com/file", ""},
      {"https://user:secret@example.com/", ""},
      {"https://@example.com/", ""},
      {"keyboard settings", ""},
      {"https://example.com/ ", ""},
      {"", ""},
      {"https://example.com", "https://example.com"},
      {"https://exa<mple.com", ""},
      {"https://[v1.a.b]:8443/x?q", "https://[v1.a.b]:8443/x"},
  };
  for (const auto& [candidate, expected] : cases) EXPECT_EQ(webAddress(candidate), expected) << candidate;
  const std::string prefix = "https://example.com/";
  EXPECT_EQ(webAddress(prefix + std::string(2048 - prefix.size(), 'a')).size(), 2048u);
  EXPECT_EQ(webAddress(prefix + std::string(2049 - prefix.size(), 'a')), "");
}

struct Browser {
  std::string search() { return browserAddress({desktop, desktop, loop}, window); }
  std::shared_ptr<SimElement> element(const std::string& role) {
    auto made = std::make_shared<SimElement>();
    made->set("AXRole", role);
    return made;
  }
  std::shared_ptr<SimElement> webArea(const std::string& url) {
    auto area = element("AXWebArea");
    area->set("AXURL", URL{url});
    return area;
  }

  // The window's children: `count` elements that do not answer, then a web area.
  void behind(int count, const std::string& url) {
    std::vector<std::shared_ptr<SimElement>> children;
    for (int i = 0; i < count; ++i) {
      children.push_back(element("AXGroup"));
      children.back()->hung = true;
    }
    children.push_back(webArea(url));
    window->children(children);
  }

  channel::ManualLoop loop;
  sim::SimDesktop desktop;
  std::shared_ptr<SimElement> window = element("AXWindow");
};

TEST(BrowserAddress, DocumentFirstThenNearestMatch) {
  Browser b;
  auto deep = b.element("AXGroup");
  deep->children({b.webArea("https://deep.example.com")});
  auto bar = b.element("AXTextField");
  bar->set("AXDescription", std::string("Search or enter ADDRESS")).set("AXValue", std::string("bar.example.com/x?y"));
  b.window->children({deep, bar});
  EXPECT_EQ(b.search(), "https://bar.example.com/x") << "breadth first: the bar is nearer";
  b.window->set("AXDocument", std::string("https://document.example.com/"));
  EXPECT_EQ(b.search(), "https://document.example.com/");
  b.window->set("AXDocument", std::string("about:blank"));
  EXPECT_EQ(b.search(), "https://bar.example.com/x") << "an unusable document is passed over";
}

TEST(BrowserAddress, Bounds) {
  const struct {
    const char* name;
    std::function<void(Browser&)> build;
    std::string expected;
  } cases[] = {
      {"40 children",
       [](Browser& b) {
         std::vector<std::shared_ptr<SimElement>> children(40, b.element("AXGroup"));
         children.push_back(b.webArea("https://41st.example.com"));
         b.window->children(children);
       },
       ""},
      {"depth 6 is looked at, not expanded",
       [](Browser& b) {
         auto parent = b.window;
         for (int depth = 1; depth <= 6; ++depth) {
           auto child = b.element("AXGroup");
           parent->children({child});
           parent = child;
         }
         parent->set("AXRole", std::string("AXWebArea")).set("AXURL", URL{"https://depth6.example.com"});
         parent->children({b.webArea("https://depth7.example.com")});
       },
       "https://depth6.example.com"},
      {"120 entries",
       [](Browser& b) {
         // The window, 3 rows, 40 + 40 cells: the 37th cell of the third row is the 121st entry.
         std::vector<std::shared_ptr<SimElement>> rows(3);
         for (auto& row : rows) row = b.element("AXGroup");
         b.window->children(rows);
         const std::vector<std::shared_ptr<SimElement>> cells(40, b.element("AXGroup"));
         rows[0]->children(cells);
         rows[1]->children(cells);
         std::vector<std::shared_ptr<SimElement>> last(36, b.element("AXGroup"));
         last.push_back(b.webArea("https://121st.example.com"));
         rows[2]->children(last);
       },
       ""},
      // An element that does not answer costs its two reads 0.025 s each.
      {"two hung elements fit in the time budget", [](Browser& b) { b.behind(2, "https://in-time.example.com"); },
       "https://in-time.example.com"},
      {"three do not", [](Browser& b) { b.behind(3, "https://late.example.com"); }, ""},
      {"a web area is never descended, a plain field not read",
       [](Browser& b) {
         auto area = b.webArea("chrome://newtab");
         area->children({b.webArea("https://inside.example.com")});
         auto field = b.element("AXTextField");
         field->set("AXIdentifier", std::string("find-box")).set("AXValue", std::string("field.example.com"));
         field->children({b.webArea("https://below-field.example.com")});
         b.window->children({area, field});
       },
       "https://below-field.example.com"},
      {"an element gone before it is read",
       [](Browser& b) {
         auto gone = b.element("AXGroup");
         gone->gone = true;
         b.window->children({gone, b.webArea("https://next.example.com")});
       },
       "https://next.example.com"},
  };
  for (const auto& c : cases) {
    Browser b;
    b.desktop.spend = [&](channel::Duration span) { b.loop.stall(span); };
    c.build(b);
    EXPECT_EQ(b.search(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace morvik::context
