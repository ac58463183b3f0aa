// The keyframe points of a clip parameter (level or pan) as the exporter collects and counts
// them: the scans over the parameter's keyframe entries, with the host's interpolation handed
// in, so that collecting and counting agree point for point.
#ifndef KAVANTA_OMFEXPORT_OMFKEYFRAMES_H
#define KAVANTA_OMFEXPORT_OMFKEYFRAMES_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "omfexport/omfwrap.h"

// One entry of the parameter's "keyframe" list; an entry whose "when" or "value" could not be
// read is not readable and is passed over.
struct OMFKeyframeEntry {
  double when;
  float value;
  bool readable;
};

// The host's interpolation of the parameter's keyframes at time t of a clip span frames long:
// 0 and the value, or a failure (then no point is made).
using OMFKeyframeInterpolator = std::int32_t (*)(void* context, double t, double span,
                                                 float* value);

// A parameter as read from the item.
struct OMFKeyframeSource {
  bool hasList;                     // the parameter has a "keyframe" list
  const OMFKeyframeEntry* entries;  // its entries in list order
  std::size_t count;
  OMFKeyframeInterpolator interpolate;
  void* context;
};

// The growing array of collected points.
class OMFKeyframeList {
 public:
  void Append(double when, float value) { points_.push_back({when, value}); }
  // Interpolates at t and appends the point when the host answers a value.
  void AppendInterpolated(const OMFKeyframeSource& source, double t, double start, double end);
  void Invert();
  std::size_t Count() const { return points_.size(); }
  const OMFWhenValue* Points() const { return points_.data(); }
  const OMFWhenValue& operator[](std::size_t i) const { return points_[i]; }

 private:
  std::vector<OMFWhenValue> points_;
};

// The points of the parameter between start and end: with a list, its entries from start on
// with interpolated points at start and end where no entry lies exactly there; without one and
// with edgePoints, (start, value) and (end, value). value is the parameter's constant, already
// inverted; invert flips the collected values. An empty list gives no points.
void OMFCollectKeyframePoints(const OMFKeyframeSource& source, float value, double start,
                              double end, bool edgePoints, bool invert, OMFKeyframeList* out);

// How many points collecting gives, without interpolating (for the size estimate); a parameter
// without a list counts 2 when missingCountsTwo.
std::int32_t OMFCountKeyframePoints(const OMFKeyframeSource& source, bool missingCountsTwo,
                                    double start, double end, bool edgePoints);

#endif  // KAVANTA_OMFEXPORT_OMFKEYFRAMES_H
