// Fault kinds of the movie substitute's calls (tests linking kv_movies).
#ifndef KAVANTA_TESTS_SUPPORT_MOVIE_FAULTS_H
#define KAVANTA_TESTS_SUPPORT_MOVIE_FAULTS_H

#include <cstdint>
#include <string>

#include "platform/core/kvcore.h"
#include "platform/movies/kvmovies_private.h"
#include "tests/support/fault_harness.h"

namespace kv_test {

// The Nth call of the named movie call answers kMovIOErr (kvmovies_private.h names the calls
// that take part).
inline Fault MovieCallFails(const std::string& call) {
  return {call + " fails",
          [call](std::uint64_t n) {
            kv::movies::FailMovieCall(call, kMovIOErr, static_cast<uint32_t>(n));
          },
          [] {
            if (kv::movies::MovieCallFailed()) kv::core::NoteFaultHit();
            kv::movies::FailMovieCall("", 0, 0);
          }};
}

// The Nth insertion of media into a track (InsertMediaIntoTrack) fails.
inline Fault MediaInsertionFails() { return MovieCallFails("InsertMediaIntoTrack"); }

// The Nth write of a movie file's update fails: the size given to a last atom that ran to the
// end of the file (when there is one), the new movie atom's append, then the write that turns
// the old atom into free space.
inline Fault MovieFileWriteFails() { return MovieCallFails("WriteMovieFile"); }

// The Nth flush of a movie file's update fails: 1 after the append, 2 after the old atom was
// turned into free space.
inline Fault MovieFileSyncFails() { return MovieCallFails("SyncMovieFile"); }

}  // namespace kv_test

#endif  // KAVANTA_TESTS_SUPPORT_MOVIE_FAULTS_H
