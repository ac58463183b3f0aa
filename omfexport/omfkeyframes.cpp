// Collecting and counting the keyframe points of a clip parameter.
#include "omfexport/omfkeyframes.h"

// The interpolator gets the span end - start as its clip length, so the host can place t within
// the clip; a point is appended only when it answers 0, and a failed interpolation leaves the list
// unchanged.
void OMFKeyframeList::AppendInterpolated(const OMFKeyframeSource& source, double t, double start,
                                         double end) {
  if (source.interpolate == nullptr) return;
  float value = 0.0f;
  if (source.interpolate(source.context, t, end - start, &value) == 0) Append(t, value);
}

void OMFKeyframeList::Invert() {
  for (OMFWhenValue& point : points_) point.value = -point.value;
}

void OMFCollectKeyframePoints(const OMFKeyframeSource& source, float value, double start,
                              double end, bool edgePoints, bool invert, OMFKeyframeList* out) {
  // Without a keyframe list only the constant gives points, and only with edgePoints; invert is
  // not applied here because value comes in already inverted.
  if (!source.hasList) {
    if (edgePoints) {
      out->Append(start, value);
      out->Append(end, value);
    }
    return;
  }
  if (source.count == 0 || source.entries == nullptr) return;
  // Stays true unless an entry at or past end stops the scan; then the end point must still be
  // interpolated after the loop.
  bool ranOut = true;
  for (std::size_t i = 0; i < source.count; ++i) {
    const OMFKeyframeEntry& entry = source.entries[i];
    if (!entry.readable || entry.when < start) continue;
    // Only before the first collected point: with start 10, end 15 and entries at 12 and 20, this
    // gives interpolated 10, entry 12, then 20 > 15 appends interpolated 15 and stops.
    if (entry.when != start && out->Count() == 0) {
      out->AppendInterpolated(source, start, start, end);
    }
    if (entry.when <= end) {
      out->Append(entry.when, entry.value);
      if (entry.when == end) {
        ranOut = false;
        break;
      }
    } else {
      out->AppendInterpolated(source, end, start, end);
      ranOut = false;
      break;
    }
  }
  // The scan collected nothing, because every entry lay before start or was unreadable, or the
  // start interpolation failed; the start point is interpolated here.
  if (out->Count() == 0) out->AppendInterpolated(source, start, start, end);
  if (ranOut) out->AppendInterpolated(source, end, start, end);
  if (invert) out->Invert();
}

std::int32_t OMFCountKeyframePoints(const OMFKeyframeSource& source, bool missingCountsTwo,
                                    double start, double end, bool edgePoints) {
  // Mirrors the collecting scan point for point, but counts interpolated points only under
  // edgePoints and assumes each interpolation succeeds.
  if (!source.hasList) return missingCountsTwo ? 2 : 0;
  if (source.count == 0 || source.entries == nullptr) return 0;
  std::int32_t count = 0;
  bool first = true;
  bool ranOut = true;
  for (std::size_t i = 0; i < source.count; ++i) {
    const OMFKeyframeEntry& entry = source.entries[i];
    if (!entry.readable || entry.when < start) continue;
    if (first) {
      first = false;
      if (entry.when != start && edgePoints) ++count;  // the interpolated start point
    }
    if (entry.when <= end) {
      ++count;
      if (entry.when == end) {
        ranOut = false;
        break;
      }
    } else if (edgePoints) {
      ++count;  // the interpolated end point
      ranOut = false;
      break;
    }
  }
  // The scan never reached end: one start point is counted if nothing was counted yet, plus the
  // end point, matching collect's calls after its loop.
  if (ranOut && edgePoints) {
    if (count == 0) count = 1;
    ++count;
  }
  return count;
}
