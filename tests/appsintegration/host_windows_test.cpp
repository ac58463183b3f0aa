// The window queries the bundle exports for the host, over a screen of platform windows: the
// host's record of a window of the host's kind (and of no other), the part under a point with
// the host window hit, and whether the front window that does not float is modal.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "appsintegration/quenlow.h"
#include "platform/panels/kvpanels.h"

namespace {

namespace pn = kv::panels;

constexpr int16_t kOtherKind = 2;

// Front to back after opening, as the platform keeps them: the floating palette, then the
// dialog (opened last), then the document.
struct Screen {
  QVHostWindowRecord palette{};
  QVHostWindowRecord document{};
  QVHostWindowRecord dialog{};
};

class HostWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    pn::Reset();
    // A host document window, a floating host palette over it and a platform dialog of
    // another kind in front of the document, overlapping it.
    Open(kQVHostWindowKind, &screen_.document, pn::WindowModality::kNone, false,
         {100, 100, 400, 500});
    Open(kQVHostWindowKind, &screen_.palette, pn::WindowModality::kNone, true, {50, 450, 150, 600});
    Open(kOtherKind, &screen_.dialog, pn::WindowModality::kNone, false, {300, 300, 450, 700});
  }
  void TearDown() override { pn::Reset(); }
  pn::PlatformWindow* Open(int16_t kind, QVHostWindowRecord* record, pn::WindowModality modality,
                           bool floating, pn::ScreenFrame frame) {
    return pn::OpenPlatformWindow(pn::PlatformWindow{.kind = kind,
                                                     .ref_con = record,
                                                     .modality = modality,
                                                     .floating = floating,
                                                     .content = frame});
  }
  Screen screen_;
};

struct FindCase {
  const char* name;
  QVPoint point;
  int16_t part;
  const char* window;  // the host window hit: "palette", "document", none
};

const FindCase kFindCases[] = {
    {"MenuBar", {5, 120}, 1, nullptr},
    {"Desk", {600, 50}, 0, nullptr},
    {"DocumentContent", {200, 200}, 3, "document"},
    {"DocumentTitleBar", {90, 150}, 4, "document"},
    // Bottom and right edges lie outside the content.
    {"JustBelowTheDocument", {400, 150}, 0, nullptr},
    // The floating palette lies over the document.
    {"PaletteOverTheDocument", {120, 460}, 3, "palette"},
    // The dialog is no host window: its part, but no record.
    {"DialogOverTheDocument", {350, 350}, 3, nullptr},
    {"DialogTitleBar", {290, 650}, 4, nullptr},
};

class FindWindowCases : public HostWindows, public ::testing::WithParamInterface<FindCase> {};

TEST_P(FindWindowCases, PartAndHostWindowUnderThePoint) {
  const FindCase& c = GetParam();
  QVHostWindowRecord untouched{};
  QVHostWindowRecord* hit = &untouched;
  EXPECT_EQ(QVFindWindow(c.point, &hit), c.part);
  const std::string name = c.window == nullptr ? "" : c.window;
  QVHostWindowRecord* expected = name == "palette"    ? &screen_.palette
                                 : name == "document" ? &screen_.document
                                                      : &untouched;
  EXPECT_EQ(hit, expected);
  EXPECT_EQ(QVFindWindow(c.point, nullptr), c.part);
}

INSTANTIATE_TEST_SUITE_P(Points, FindWindowCases, ::testing::ValuesIn(kFindCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostWindows, OnlyAWindowOfTheHostsKindHasARecord) {
  QVHostWindowRecord record{};
  pn::PlatformWindow host;
  host.kind = kQVHostWindowKind;
  host.ref_con = &record;
  pn::PlatformWindow other = host;
  other.kind = kOtherKind;
  EXPECT_EQ(PlatformToWin(&host), &record);
  EXPECT_EQ(PlatformToWin(&other), nullptr);
  EXPECT_EQ(PlatformToWin(nullptr), nullptr);
}

struct ModalCase {
  const char* name;
  std::optional<pn::WindowModality> front;  // a window opened in front; none: as set up
  bool floating;
  bool modal;
};

const ModalCase kModalCases[] = {
    {"ModelessDialogInFront", std::nullopt, false, false},
    {"ApplicationModal", pn::WindowModality::kApplication, false, true},
    {"SystemModal", pn::WindowModality::kSystem, false, true},
    {"WindowModal", pn::WindowModality::kWindow, false, true},
    // A floating window never counts as the front window.
    {"ModalPaletteFloats", pn::WindowModality::kApplication, true, false},
};

class FrontModality : public HostWindows, public ::testing::WithParamInterface<ModalCase> {};

TEST_P(FrontModality, TheFrontWindowThatDoesNotFloatDecides) {
  const ModalCase& c = GetParam();
  QVHostWindowRecord record{};
  if (c.front) Open(kQVHostWindowKind, &record, *c.front, c.floating, {500, 10, 600, 100});
  EXPECT_EQ(FrontWindowIsModal(), c.modal);
}

INSTANTIATE_TEST_SUITE_P(Windows, FrontModality, ::testing::ValuesIn(kModalCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostWindows, NoWindowIsNotModalAndADeskEverywhere) {
  pn::Reset();
  EXPECT_FALSE(FrontWindowIsModal());
  QVHostWindowRecord* hit = nullptr;
  EXPECT_EQ(QVFindWindow(QVPoint{200, 200}, &hit), 0);
  EXPECT_EQ(hit, nullptr);
}

}  // namespace
