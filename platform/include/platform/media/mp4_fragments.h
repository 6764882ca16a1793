// Reading what a fragmented MP4 file holds, and cutting off a fragment that was torn when its writer died.
//
// The sink writer makes files of this layout: "ftyp", "moov" (the tracks, no samples, and edit lists that
// place each track on the time line; written with the first fragment), then one "moof" (the fragment's sample
// table) and one "mdat" (its samples) per fragment, and at the end, when the file was finished, an "mfra"
// index. A writer that dies (killed, power lost, disk full) leaves everything up to its last whole fragment,
// followed by part of the fragment it was writing: a "moof" whose "mdat" is cut short, or part of a box. Readers then take the torn fragment's stated samples for real ones, so the file claims more
// than it holds and fails to decode at its end. Cutting the file at the end of its last whole fragment leaves a
// file that holds exactly what it claims.
//
// Plain file reads and one truncation; callable from any thread. Nothing here trusts a size in the file
// further than the file reaches.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::media {

struct Mp4Contents {
  struct Track {
    uint32_t id = 0;
    bool video = false;
    bool audio = false;
    uint32_t timescale = 0;
    uint64_t samples = 0;  // in whole fragments
    uint64_t end = 0;      // where its last whole sample ends, in timescale units
    // From its edit list: where it begins on the file's time line (an empty edit first), and the media
    // time shown first (what precedes it, such as an encoder's priming, is not shown).
    double startSeconds = 0;
    int64_t firstShown = 0;
    // Where it ends on the file's time line (0 while it shows nothing).
    double seconds() const {
      return timescale && int64_t(end) > firstShown ? startSeconds + double(int64_t(end) - firstShown) / timescale
                                                    : 0.0;
    }
  };

  bool readable = false;  // an MP4 whose header (ftyp and moov) is whole
  bool fragmented = false;
  int64_t fileBytes = 0;
  // Where the whole part of the file ends: beyond it lies a torn fragment (or nothing when they are equal).
  int64_t wholeBytes = 0;
  int fragments = 0;  // whole moof+mdat pairs
  std::vector<Track> tracks;
  // An unfragmented file's stated length (its movie header's duration), in seconds.
  double statedSeconds = 0;

  bool torn() const { return readable && wholeBytes < fileBytes; }
  // How long the file plays: the longest track of the whole fragments (the stated length when unfragmented).
  double seconds() const;
  // The first video track's whole samples (frames); 0 without one.
  uint64_t videoFrames() const;
};

// Reads the file's layout. Not readable: no such file, not an MP4, or its header is torn.
Mp4Contents ReadMp4Contents(const std::string& path);

// Cuts off what follows the last whole fragment of a fragmented MP4, if anything; `after` (optional) gets the
// contents then. False when the file is not a readable MP4 or could not be cut (it is left as it was).
bool CutTornFragment(const std::string& path, Mp4Contents* after = nullptr);
// The same for the file open (for reading and writing) as `fd`, which stays the caller's.
bool CutTornFragmentOf(int fd, Mp4Contents* after = nullptr);

}  // namespace platform::media
