// Every suite the host serves: its global, its record type and its 16-byte
// identifier (text form, then the fields in machine order). The first 39 rows
// are the identifiers plug-ins use as given; rows from gDictionaryLib on are
// this host's own identifiers (prefix 6b760000) for suites that have none.
//
// Adding a suite: its record in a group header (or QVSuiteStubs.h), one row
// here, and one row in the host's suite table.
#ifndef KAVANTA_HOST_QVSUITES_H
#define KAVANTA_HOST_QVSUITES_H

#include "host/QVBrowser.h"
#include "host/QVClip.h"
#include "host/QVControls.h"
#include "host/QVCoreSuites.h"
#include "host/QVDVCodec.h"
#include "host/QVDictionary.h"
#include "host/QVEdit.h"
#include "host/QVFiles.h"
#include "host/QVGraphics.h"
#include "host/QVImages.h"
#include "host/QVLists.h"
#include "host/QVMedia.h"
#include "host/QVMenus.h"
#include "host/QVPreferences.h"
#include "host/QVRegister.h"
#include "host/QVResources.h"
#include "host/QVServices.h"
#include "host/QVSound.h"
#include "host/QVString.h"
#include "host/QVSuiteStubs.h"
#include "host/QVText.h"
#include "host/QVTimecode.h"
#include "host/QVTimers.h"
#include "host/QVUndo.h"
#include "host/QVUtility.h"
#include "host/QVWindows.h"
#include "host/QVXML.h"

// X(global, record type, identifier text, data1, data2, data3, {data4})
#define QV_SUITE_LIST(X)                                                                          \
  X(gRegisterLib, QVRegisterSuite, "486177e4-d5cb-11d4-90eb-0030657e6876", 0x486177e4U, 0xd5cb,   \
    0x11d4, {0x90, 0xeb, 0x00, 0x30, 0x65, 0x7e, 0x68, 0x76})                                     \
  X(gMemoryLib, QVMemorySuite, "f975b0c4-17e2-11d9-a607-000a95b0aa52", 0xf975b0c4U, 0x17e2,       \
    0x11d9, {0xa6, 0x07, 0x00, 0x0a, 0x95, 0xb0, 0xaa, 0x52})                                     \
  X(gGraphicsLib, QVGraphicsSuite, "5c7a6528-8d9a-11d6-ae1c-003065cbc5f0", 0x5c7a6528U, 0x8d9a,   \
    0x11d6, {0xae, 0x1c, 0x00, 0x30, 0x65, 0xcb, 0xc5, 0xf0})                                     \
  X(gMessagesLib, QVMessagesSuite, "a2de2d16-ae16-11cf-94dd-0800076f2177", 0xa2de2d16U, 0xae16,   \
    0x11cf, {0x94, 0xdd, 0x08, 0x00, 0x07, 0x6f, 0x21, 0x77})                                     \
  X(gStreamLib, QVStreamSuite, "a2de7870-ae16-11cf-94dd-0800076f2177", 0xa2de7870U, 0xae16,       \
    0x11cf, {0x94, 0xdd, 0x08, 0x00, 0x07, 0x6f, 0x21, 0x77})                                     \
  X(gStringLib, QVStringSuite, "c0c02e52-225c-11d3-b159-0005027cdde6", 0xc0c02e52U, 0x225c,       \
    0x11d3, {0xb1, 0x59, 0x00, 0x05, 0x02, 0x7c, 0xdd, 0xe6})                                     \
  X(gReaderLib, QVReaderSuite, "a2de4634-ae16-11cf-94dd-0800076f2177", 0xa2de4634U, 0xae16,       \
    0x11cf, {0x94, 0xdd, 0x08, 0x00, 0x07, 0x6f, 0x21, 0x77})                                     \
  X(gMediaLib, QVMediaSuite, "a4eb9da4-d960-11d3-9940-000a27d7b0d8", 0xa4eb9da4U, 0xd960, 0x11d3, \
    {0x99, 0x40, 0x00, 0x0a, 0x27, 0xd7, 0xb0, 0xd8})                                             \
  X(gDebugLib, QVDebugSuite, "bc93285c-17e3-11d9-9df8-000a95b0aa52", 0xbc93285cU, 0x17e3, 0x11d9, \
    {0x9d, 0xf8, 0x00, 0x0a, 0x95, 0xb0, 0xaa, 0x52})                                             \
  X(gResourcesLib, QVResourcesSuite, "9503586a-767c-11d3-89d3-000502b1ef99", 0x9503586aU, 0x767c, \
    0x11d3, {0x89, 0xd3, 0x00, 0x05, 0x02, 0xb1, 0xef, 0x99})                                     \
  X(gViewsLib, QVViewsSuite, "28ffc59c-23f0-11d3-b69e-000502e1c52f", 0x28ffc59cU, 0x23f0, 0x11d3, \
    {0xb6, 0x9e, 0x00, 0x05, 0x02, 0xe1, 0xc5, 0x2f})                                             \
  X(gViewsContainersLib, QVViewsContainersSuite, "cb5a5f68-721e-11d0-af98-000502f00861",          \
    0xcb5a5f68U, 0x721e, 0x11d0, {0xaf, 0x98, 0x00, 0x05, 0x02, 0xf0, 0x08, 0x61})                \
  X(gMenusLib, QVMenusSuite, "a2de1740-ae16-11cf-94dd-0800076f2177", 0xa2de1740U, 0xae16, 0x11cf, \
    {0x94, 0xdd, 0x08, 0x00, 0x07, 0x6f, 0x21, 0x77})                                             \
  X(gUtilityLib, QVUtilitySuite, "a2f13834-ae16-11cf-94dd-0800076f2177", 0xa2f13834U, 0xae16,     \
    0x11cf, {0x94, 0xdd, 0x08, 0x00, 0x07, 0x6f, 0x21, 0x77})                                     \
  X(gListLib, QVListSuite, "a2ddf350-ae16-11cf-94dd-0800076f2177", 0xa2ddf350U, 0xae16, 0x11cf,   \
    {0x94, 0xdd, 0x08, 0x00, 0x07, 0x6f, 0x21, 0x77})                                             \
  X(gControlsLib, QVControlsSuite, "a2c054c6-ae16-11cf-94dd-0800076f2177", 0xa2c054c6U, 0xae16,   \
    0x11cf, {0x94, 0xdd, 0x08, 0x00, 0x07, 0x6f, 0x21, 0x77})                                     \
  X(gUndoLib, QVUndoSuite, "a2f12f92-ae16-11cf-94dd-0800076f2177", 0xa2f12f92U, 0xae16, 0x11cf,   \
    {0x94, 0xdd, 0x08, 0x00, 0x07, 0x6f, 0x21, 0x77})                                             \
  X(gWindowsLib, QVWindowsSuite, "a2f14978-ae16-11cf-94dd-0800076f2177", 0xa2f14978U, 0xae16,     \
    0x11cf, {0x94, 0xdd, 0x08, 0x00, 0x07, 0x6f, 0x21, 0x77})                                     \
  X(gClipLib, QVClipSuite, "6c7a7c58-257c-11d3-bca6-000502e1c52f", 0x6c7a7c58U, 0x257c, 0x11d3,   \
    {0xbc, 0xa6, 0x00, 0x05, 0x02, 0xe1, 0xc5, 0x2f})                                             \
  X(gClipAttributesLib, QVClipAttributesSuite, "890fb6ec-2efc-11d3-8884-000502b1ef99",            \
    0x890fb6ecU, 0x2efc, 0x11d3, {0x88, 0x84, 0x00, 0x05, 0x02, 0xb1, 0xef, 0x99})                \
  X(gClipSelectionLib, QVClipSelectionSuite, "855c3c16-2d6a-11d3-a106-000502e1c52f", 0x855c3c16U, \
    0x2d6a, 0x11d3, {0xa1, 0x06, 0x00, 0x05, 0x02, 0xe1, 0xc5, 0x2f})                             \
  X(gClipCommandsLib, QVClipCommandsSuite, "d3cc79a8-307e-11d3-adc3-000502e1c52f", 0xd3cc79a8U,   \
    0x307e, 0x11d3, {0xad, 0xc3, 0x00, 0x05, 0x02, 0xe1, 0xc5, 0x2f})                             \
  X(gClipMasterClipLib, QVClipMasterClipSuite, "477173e4-92ff-11d8-9348-0003939bab1c",            \
    0x477173e4U, 0x92ff, 0x11d8, {0x93, 0x48, 0x00, 0x03, 0x93, 0x9b, 0xab, 0x1c})                \
  X(gGeometryLib, QVGeometrySuite, "a2c09134-ae16-11cf-94dd-0800076f2177", 0xa2c09134U, 0xae16,   \
    0x11cf, {0x94, 0xdd, 0x08, 0x00, 0x07, 0x6f, 0x21, 0x77})                                     \
  X(gServicesLib, QVServicesSuite, "de4e3b26-de5d-11cf-ac1a-000502f00861", 0xde4e3b26U, 0xde5d,   \
    0x11cf, {0xac, 0x1a, 0x00, 0x05, 0x02, 0xf0, 0x08, 0x61})                                     \
  X(gPreferencesLib, QVPreferencesSuite, "87bf3b46-ff2b-11d3-9860-000a27d883ba", 0x87bf3b46U,     \
    0xff2b, 0x11d3, {0x98, 0x60, 0x00, 0x0a, 0x27, 0xd8, 0x83, 0xba})                             \
  X(gEditLib, QVEditSuite, "dcca8c18-2401-11d3-8d5c-000502b1ef99", 0xdcca8c18U, 0x2401, 0x11d3,   \
    {0x8d, 0x5c, 0x00, 0x05, 0x02, 0xb1, 0xef, 0x99})                                             \
  X(gFileDialogsLib, QVFileDialogsSuite, "24e1f55a-5456-11d5-beef-0030653eeca0", 0x24e1f55aU,     \
    0x5456, 0x11d5, {0xbe, 0xef, 0x00, 0x30, 0x65, 0x3e, 0xec, 0xa0})                             \
  X(gTimecodeLib, QVTimecodeSuite, "dee250ca-6694-11d6-99da-0030653eeca0", 0xdee250caU, 0x6694,   \
    0x11d6, {0x99, 0xda, 0x00, 0x30, 0x65, 0x3e, 0xec, 0xa0})                                     \
  X(gClipAdjustLib, QVClipAdjustSuite, "e4f64bfa-9253-11d8-9820-0003939bab1c", 0xe4f64bfaU,       \
    0x9253, 0x11d8, {0x98, 0x20, 0x00, 0x03, 0x93, 0x9b, 0xab, 0x1c})                             \
  X(gClipIteratorLib, QVClipIteratorSuite, "bb35c076-93ba-11d8-8e5a-0003939bab1c", 0xbb35c076U,   \
    0x93ba, 0x11d8, {0x8e, 0x5a, 0x00, 0x03, 0x93, 0x9b, 0xab, 0x1c})                             \
  X(gClipMediaLib, QVClipMediaSuite, "c8298e0e-93cc-11d8-b5b6-0003939bab1c", 0xc8298e0eU, 0x93cc, \
    0x11d8, {0xb5, 0xb6, 0x00, 0x03, 0x93, 0x9b, 0xab, 0x1c})                                     \
  X(gClipCreateLib, QVClipCreateSuite, "5a6da5ea-9489-11d8-9b4b-0003939bab1c", 0x5a6da5eaU,       \
    0x9489, 0x11d8, {0x9b, 0x4b, 0x00, 0x03, 0x93, 0x9b, 0xab, 0x1c})                             \
  X(gClipLinkingLib, QVClipLinkingSuite, "8e466cc4-94a4-11d8-84b2-0003939bab1c", 0x8e466cc4U,     \
    0x94a4, 0x11d8, {0x84, 0xb2, 0x00, 0x03, 0x93, 0x9b, 0xab, 0x1c})                             \
  X(gClipTimingLib, QVClipTimingSuite, "7595db00-94a5-11d8-8368-0003939bab1c", 0x7595db00U,       \
    0x94a5, 0x11d8, {0x83, 0x68, 0x00, 0x03, 0x93, 0x9b, 0xab, 0x1c})                             \
  X(gClipPropertiesLib, QVClipPropertiesSuite, "fa83ba0e-94a4-11d8-8069-0003939bab1c",            \
    0xfa83ba0eU, 0x94a4, 0x11d8, {0x80, 0x69, 0x00, 0x03, 0x93, 0x9b, 0xab, 0x1c})                \
  X(gClipMarkersLib, QVClipMarkersSuite, "05c56e5a-97cd-11d8-8354-0003939bab1c", 0x05c56e5aU,     \
    0x97cd, 0x11d8, {0x83, 0x54, 0x00, 0x03, 0x93, 0x9b, 0xab, 0x1c})                             \
  X(gClipSpeedLib, QVClipSpeedSuite, "e01d3422-97d0-11d8-ab02-0003939bab1c", 0xe01d3422U, 0x97d0, \
    0x11d8, {0xab, 0x02, 0x00, 0x03, 0x93, 0x9b, 0xab, 0x1c})                                     \
  X(gEditAddLib, QVEditAddSuite, "e075ab5c-9938-11d8-9adb-0003939bab1c", 0xe075ab5cU, 0x9938,     \
    0x11d8, {0x9a, 0xdb, 0x00, 0x03, 0x93, 0x9b, 0xab, 0x1c})                                     \
  X(gXMLSupportLib, QVXMLSupportSuite, "be4fddf4-34f4-11d1-dc01-080008bfb73b", 0xbe4fddf4U,       \
    0x34f4, 0x11d1, {0xdc, 0x01, 0x08, 0x00, 0x08, 0xbf, 0xb7, 0x3b})                             \
  X(gDictionaryLib, QVDictionarySuite, "6b760000-0001-4000-8000-6b7661766e74", 0x6b760000U,       \
    0x0001, 0x4000, {0x80, 0x00, 0x6b, 0x76, 0x61, 0x76, 0x6e, 0x74})                             \
  X(gBlitLib, QVBlitSuite, "6b760000-0002-4000-8000-6b7661766e74", 0x6b760000U, 0x0002, 0x4000,   \
    {0x80, 0x00, 0x6b, 0x76, 0x61, 0x76, 0x6e, 0x74})                                             \
  X(gTextLib, QVTextSuite, "6b760000-0003-4000-8000-6b7661766e74", 0x6b760000U, 0x0003, 0x4000,   \
    {0x80, 0x00, 0x6b, 0x76, 0x61, 0x76, 0x6e, 0x74})                                             \
  X(gPlayerViewLib, QVPlayerViewSuite, "6b760000-0004-4000-8000-6b7661766e74", 0x6b760000U,       \
    0x0004, 0x4000, {0x80, 0x00, 0x6b, 0x76, 0x61, 0x76, 0x6e, 0x74})                             \
  X(gImageProcLib, QVImageProcSuite, "6b760000-0005-4000-8000-6b7661766e74", 0x6b760000U, 0x0005, \
    0x4000, {0x80, 0x00, 0x6b, 0x76, 0x61, 0x76, 0x6e, 0x74})                                     \
  X(gVistraLib, QVVistraSuite, "6b760000-0006-4000-8000-6b7661766e74", 0x6b760000U, 0x0006,       \
    0x4000, {0x80, 0x00, 0x6b, 0x76, 0x61, 0x76, 0x6e, 0x74})                                     \
  X(gVideoControlLib, QVVideoControlSuite, "6b760000-0007-4000-8000-6b7661766e74", 0x6b760000U,   \
    0x0007, 0x4000, {0x80, 0x00, 0x6b, 0x76, 0x61, 0x76, 0x6e, 0x74})                             \
  X(gEventsLib, QVEventsSuite, "6b760000-0008-4000-8000-6b7661766e74", 0x6b760000U, 0x0008,       \
    0x4000, {0x80, 0x00, 0x6b, 0x76, 0x61, 0x76, 0x6e, 0x74})                                     \
  X(gDragLib, QVDragSuite, "6b760000-0009-4000-8000-6b7661766e74", 0x6b760000U, 0x0009, 0x4000,   \
    {0x80, 0x00, 0x6b, 0x76, 0x61, 0x76, 0x6e, 0x74})                                             \
  X(gCaptureLib, QVCaptureSuite, "6b760000-000a-4000-8000-6b7661766e74", 0x6b760000U, 0x000a,     \
    0x4000, {0x80, 0x00, 0x6b, 0x76, 0x61, 0x76, 0x6e, 0x74})                                     \
  X(gDeckLib, QVDeckSuite, "6b760000-000b-4000-8000-6b7661766e74", 0x6b760000U, 0x000b, 0x4000,   \
    {0x80, 0x00, 0x6b, 0x76, 0x61, 0x76, 0x6e, 0x74})                                             \
  X(gPlaybackLib, QVPlaybackSuite, "6b760000-000c-4000-8000-6b7661766e74", 0x6b760000U, 0x000c,   \
    0x4000, {0x80, 0x00, 0x6b, 0x76, 0x61, 0x76, 0x6e, 0x74})                                     \
  X(gSoundLib, QVSoundSuite, "6b760000-000d-4000-8000-6b7661766e74", 0x6b760000U, 0x000d, 0x4000, \
    {0x80, 0x00, 0x6b, 0x76, 0x61, 0x76, 0x6e, 0x74})                                             \
  X(gRenderLib, QVRenderSuite, "6b760000-000e-4000-8000-6b7661766e74", 0x6b760000U, 0x000e,       \
    0x4000, {0x80, 0x00, 0x6b, 0x76, 0x61, 0x76, 0x6e, 0x74})                                     \
  X(gBrowserLib, QVBrowserSuite, "6b760000-000f-4000-8000-6b7661766e74", 0x6b760000U, 0x000f,     \
    0x4000, {0x80, 0x00, 0x6b, 0x76, 0x61, 0x76, 0x6e, 0x74})                                     \
  X(gDVCodecUtilsLib, QVDVCodecUtilsSuite, "6b760000-0010-4000-8000-6b7661766e74", 0x6b760000U,   \
    0x0010, 0x4000, {0x80, 0x00, 0x6b, 0x76, 0x61, 0x76, 0x6e, 0x74})                             \
  X(gMulticlipLib, QVMulticlipSuite, "6b760000-0011-4000-8000-6b7661766e74", 0x6b760000U, 0x0011, \
    0x4000, {0x80, 0x00, 0x6b, 0x76, 0x61, 0x76, 0x6e, 0x74})                                     \
  X(gClipViewersLib, QVClipViewersSuite, "6b760000-0012-4000-8000-6b7661766e74", 0x6b760000U,     \
    0x0012, 0x4000, {0x80, 0x00, 0x6b, 0x76, 0x61, 0x76, 0x6e, 0x74})                             \
  X(gClipItemHistoryLib, QVClipItemHistorySuite, "6b760000-0013-4000-8000-6b7661766e74",          \
    0x6b760000U, 0x0013, 0x4000, {0x80, 0x00, 0x6b, 0x76, 0x61, 0x76, 0x6e, 0x74})                \
  X(gCompositingLib, QVCompositingSuite, "6b760000-0014-4000-8000-6b7661766e74", 0x6b760000U,     \
    0x0014, 0x4000, {0x80, 0x00, 0x6b, 0x76, 0x61, 0x76, 0x6e, 0x74})                             \
  X(gProjectItemTableLib, QVProjectItemTableSuite, "6b760000-0015-4000-8000-6b7661766e74",        \
    0x6b760000U, 0x0015, 0x4000, {0x80, 0x00, 0x6b, 0x76, 0x61, 0x76, 0x6e, 0x74})                \
  X(gVuskLib, QVVuskSuite, "6b760000-0016-4000-8000-6b7661766e74", 0x6b760000U, 0x0016, 0x4000,   \
    {0x80, 0x00, 0x6b, 0x76, 0x61, 0x76, 0x6e, 0x74})

// The second identifier of the XML support suite; one table behind both.
#define kQVXMLSupportAltIDText "b24addf4-34f4-11d1-dc01-080008bfb73b"
// The fields follow the text form above in the order QV_SUITE_LIST rows use: data1 is the first
// group, data2 and data3 the next two, and data4 the last eight bytes, grouped in braces. The
// braces are part of the macro, so it can be placed directly inside an aggregate initializer, as
// kQVXMLSupportSuiteAltID does below. Compared with the gXMLSupportLib row, only data1 differs
// (0xb24addf4 against 0xbe4fddf4). Both macros sit outside the C++-only block, so C sources can
// use them as well.
#define kQVXMLSupportAltIDFields \
  0xb24addf4U, 0x34f4, 0x11d1, { 0xdc, 0x01, 0x08, 0x00, 0x08, 0xbf, 0xb7, 0x3b }

#ifdef __cplusplus

// Identifier constants, kQV<Suite>ID (for instance kQVStringSuiteID).
#define QV_SUITE_ID_CONSTANT(global, type, text, d1, d2, d3, ...) \
  inline constexpr QVSuiteID k##type##ID = {d1, d2, d3, __VA_ARGS__};
// Expands once per row into an inline constexpr QVSuiteID named after the record type. For
// example, the row (gStringLib, QVStringSuite, "c0c02e52-...", 0xc0c02e52U, 0x225c, 0x11d3, {0xb1,
// ...}) yields kQVStringSuiteID = {0xc0c02e52U, 0x225c, 0x11d3, {0xb1, ...}}. The text argument is
// dropped. The data4 list travels through __VA_ARGS__ because braces do not shield commas from the
// preprocessor, so its eight bytes arrive as separate arguments and are rejoined there. The text
// form and the fields of a row are kept in agreement by hand; nothing here compares them.
QV_SUITE_LIST(QV_SUITE_ID_CONSTANT)
#undef QV_SUITE_ID_CONSTANT
inline constexpr QVSuiteID kQVXMLSupportSuiteAltID = {kQVXMLSupportAltIDFields};

// Declarations of every suite global (hidden: each bundle has its own copy).
#define QV_SUITE_GLOBAL_DECLARATION(global, type, ...) \
  extern const type* global __attribute__((visibility("hidden")));
// Declares every row's global as a hidden pointer to a const record, for example extern const
// QVSoundSuite* gSoundLib. Group headers that already declare their own global (gResourcesLib,
// gServicesLib, gStringLib, gReaderLib and others) get a second declaration here. That is legal
// only while the type matches, so a row's record type must be the one its header uses or
// compilation fails. QV_DEFINE_SUITE_GLOBALS starts each global at nullptr, and the inline
// wrappers dereference it without a check. A global must therefore point at a suite before any of
// its wrappers is called.
QV_SUITE_LIST(QV_SUITE_GLOBAL_DECLARATION)
#undef QV_SUITE_GLOBAL_DECLARATION

// A plug-in writes QV_DEFINE_SUITE_GLOBALS() once, in one source file, to
// define its own g<Suite>Lib globals.
#define QV_SUITE_GLOBAL_DEFINITION(global, type, ...) \
  __attribute__((visibility("hidden"))) const type* global = nullptr;
#define QV_DEFINE_SUITE_GLOBALS() QV_SUITE_LIST(QV_SUITE_GLOBAL_DEFINITION)

#endif  // __cplusplus

#endif  // KAVANTA_HOST_QVSUITES_H
