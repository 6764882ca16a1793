/*
 * Walks the top-level boxes of an MP4 file to learn its tracks, their lengths and how many leading
 * bytes are whole, and can cut off the rest. The walk loads "moov" and "moof" boxes into memory
 * and hands them to parse functions that work on bounded views of those bytes. The "moov" has to
 * come before the fragments, because it supplies the track list and the defaults their tables rely
 * on. A fragment's samples are added to its tracks only when its "mdat" is whole too. Cutting runs
 * the same walk first and truncates the file to the whole length it found.
 */
#include "platform/media/mp4_fragments.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>

namespace platform::media {
namespace {

// Header boxes and fragment tables larger than this are not ours: the file is taken as unreadable.
constexpr uint64_t kMaxTableBytes = 64u << 20;

// Packs four letters first byte highest, the way box types are read from the file, so "moov" is
// 0x6D6F6F76. The array of 5 is four letters and the terminator.
uint32_t fourcc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint32_t(uint8_t(s[3]));
}

// A big-endian reader over bytes that answers false instead of reading past their end.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool u8(uint32_t& v) { return read(1, v); }
  bool u32(uint32_t& v) { return read(4, v); }
  bool u64(uint64_t& v) {
    uint32_t hi = 0, lo = 0;
    if (!u32(hi) || !u32(lo)) return false;
    v = uint64_t(hi) << 32 | lo;
    return true;
  }
  bool skip(size_t n) {
    // Compared by subtraction because at_ never passes size_, while at_ + n could wrap for a huge
    // n.
    if (n > size_ - at_) return false;
    at_ += n;
    return true;
  }
  size_t left() const { return size_ - at_; }
  const uint8_t* here() const { return data_ + at_; }

  // The next child box: its type and its body. False at the end or at a box that runs past the bytes.
  bool box(uint32_t& type, Reader& body) {
    // A damaged child answers false just like the end of the list, so callers' loops simply stop
    // and judge by what they have found.
    if (left() < 8) return false;
    uint32_t size32 = 0;
    u32(size32);
    u32(type);
    uint64_t size = size32, header = 8;
    // A 32-bit size of 1 means the real size follows in 64 bits, which makes the header 16 bytes
    // long.
    if (size32 == 1) {
      if (!u64(size)) return false;
      header = 16;
    } else if (size32 == 0) {
      // Size 0 means the box reaches to the end of its parent. The 8 header bytes are already
      // consumed, so they are added back: with 100 bytes left the size is 108.
      size = left() + header;
    }
    // The first test keeps size - header from wrapping. The body is a view into the same bytes,
    // not a copy, so the buffer must outlive it.
    if (size < header || size - header > left()) return false;
    body = Reader(here(), size_t(size - header));
    at_ += size_t(size - header);
    return true;
  }

 private:
  bool read(size_t n, uint32_t& v) {
    if (n > size_ - at_) return false;
    v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | data_[at_ + i];
    at_ += n;
    return true;
  }
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

struct TrackDefaults {
  uint32_t duration = 0;
  uint32_t size = 0;
};

// A track's edit list as far as it places the track: its leading empty edits (in the movie's timescale) and
// the media time its first shown edit starts at.
struct Edits {
  uint64_t empty = 0;
  int64_t firstShown = 0;
};

struct Header {
  std::vector<Mp4Contents::Track> tracks;
  std::vector<Edits> edits;  // by track, as listed
  std::map<uint32_t, TrackDefaults> defaults;  // by track id, from "trex"
  double statedSeconds = 0;
};

// One track fragment as its "traf" states it.
struct TrackRun {
  uint32_t track = 0;
  std::optional<uint64_t> baseTime;  // "tfdt"
  uint64_t samples = 0;
  uint64_t duration = 0;
  uint64_t bytes = 0;
};

// Adds up empty edits until the first one that shows media, then stops. Entries (500, -1) and
// (2000, 1024) give empty = 500 and firstShown = 1024. A count larger than the box holds fails at
// the first entry that cannot be read.
bool parseElst(Reader elst, Edits& edits) {
  uint32_t version = 0, count = 0;
  if (!elst.u8(version) || !elst.skip(3) || !elst.u32(count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t duration = 0;
    int64_t mediaTime = 0;
    if (version == 1) {
      uint64_t time = 0;
      if (!elst.u64(duration) || !elst.u64(time)) return false;
      mediaTime = int64_t(time);
    } else {
      uint32_t d32 = 0, t32 = 0;
      if (!elst.u32(d32) || !elst.u32(t32)) return false;
      duration = d32;
      // The signed cast turns 0xFFFFFFFF into -1, the mark of an empty edit. Widened unsigned, it
      // would be taken for a media time.
      mediaTime = int32_t(t32);
    }
    if (!elst.skip(4)) return false;  // the rate
    if (mediaTime != -1) {
      edits.firstShown = mediaTime;
      break;
    }
    edits.empty += duration;
  }
  return true;
}

// Fills the id, timescale, kind and edits from the boxes it knows and passes over others. A track
// without "tkhd" is refused, because fragments refer to tracks by id.
bool parseTrak(Reader trak, Mp4Contents::Track& track, Edits& edits) {
  uint32_t type;
  Reader child(nullptr, 0);
  bool haveId = false;
  while (trak.box(type, child)) {
    if (type == fourcc("edts")) {
      Reader edts = child;
      Reader part(nullptr, 0);
      uint32_t partType;
      while (edts.box(partType, part)) {
        if (partType == fourcc("elst") && !parseElst(part, edits)) return false;
      }
      continue;
    }
    if (type == fourcc("tkhd")) {
      uint32_t version = 0;
      // Skips the creation and modification times, 8 bytes each in version 1 and 4 each in version
      // 0, to reach the id.
      if (!child.u8(version) || !child.skip(3) || !child.skip(version == 1 ? 16 : 8) || !child.u32(track.id)) {
        return false;
      }
      haveId = true;
    } else if (type == fourcc("mdia")) {
      Reader mdia = child;
      Reader part(nullptr, 0);
      uint32_t partType;
      while (mdia.box(partType, part)) {
        if (partType == fourcc("mdhd")) {
          uint32_t version = 0;
          if (!part.u8(version) || !part.skip(3) || !part.skip(version == 1 ? 16 : 8) || !part.u32(track.timescale)) {
            return false;
          }
        } else if (partType == fourcc("hdlr")) {
          uint32_t handler = 0;
          // The 8 bytes are the version, the flags and a reserved field; the handler type after
          // them tells video from sound.
          if (!part.skip(8) || !part.u32(handler)) return false;
          track.video = handler == fourcc("vide");
          track.audio = handler == fourcc("soun");
        }
      }
    }
  }
  return haveId;
}

bool parseMoov(Reader moov, Header& header) {
  uint32_t type;
  Reader child(nullptr, 0);
  uint32_t timescale = 0;
  while (moov.box(type, child)) {
    if (type == fourcc("mvhd")) {
      uint32_t version = 0;
      uint64_t duration = 0;
      if (!child.u8(version) || !child.skip(3) || !child.skip(version == 1 ? 16 : 8) || !child.u32(timescale)) {
        return false;
      }
      if (version == 1) {
        if (!child.u64(duration)) return false;
      } else {
        uint32_t d32 = 0;
        if (!child.u32(d32)) return false;
        // All ones in the 32-bit field means the duration is unknown, and it is taken as 0.
        duration = d32 == 0xFFFFFFFFu ? 0 : d32;
      }
      // A duration of 12500 at timescale 1000 is 12.5 seconds; a zero timescale gives 0 instead of
      // a division by zero.
      header.statedSeconds = timescale ? double(duration) / timescale : 0.0;
    } else if (type == fourcc("trak")) {
      Mp4Contents::Track track;
      Edits edits;
      if (!parseTrak(child, track, edits)) return false;
      header.tracks.push_back(track);
      header.edits.push_back(edits);
    } else if (type == fourcc("mvex")) {
      Reader mvex = child;
      Reader part(nullptr, 0);
      uint32_t partType;
      while (mvex.box(partType, part)) {
        if (partType != fourcc("trex")) continue;
        uint32_t id = 0, description = 0;
        TrackDefaults d;
        if (!part.skip(4) || !part.u32(id) || !part.u32(description) || !part.u32(d.duration) || !part.u32(d.size)) {
          return false;
        }
        header.defaults[id] = d;
      }
    }
  }
  // Done after the loop because "mvhd", which holds the movie's timescale, may come after a
  // "trak". Tracks and edits are pushed in pairs, so one index serves both. An empty edit of 500
  // at timescale 1000 starts the track at 0.5 seconds.
  for (size_t i = 0; i < header.tracks.size(); ++i) {
    header.tracks[i].startSeconds = timescale ? double(header.edits[i].empty) / timescale : 0.0;
    header.tracks[i].firstShown = header.edits[i].firstShown;
  }
  return true;
}

// Sums the samples, duration and bytes of the fragment's "trun" boxes into one run. Without a
// "tfdt" baseTime stays unset, and read() continues from the track's current end.
bool parseTraf(Reader traf, const Header& header, TrackRun& run) {
  uint32_t type;
  Reader child(nullptr, 0);
  TrackDefaults defaults;
  bool haveTfhd = false;
  while (traf.box(type, child)) {
    if (type == fourcc("tfhd")) {
      uint32_t flags = 0;
      if (!child.u32(flags) || !child.u32(run.track)) return false;
      flags &= 0xFFFFFF;
      // The movie's defaults go in first so that the values flagged below can override them for
      // this fragment.
      if (auto it = header.defaults.find(run.track); it != header.defaults.end()) defaults = it->second;
      // The optional fields lie in a fixed order, so the data offset and the description index
      // must be skipped before the duration and size can be read.
      if ((flags & 0x1) && !child.skip(8)) return false;
      if ((flags & 0x2) && !child.skip(4)) return false;
      if ((flags & 0x8) && !child.u32(defaults.duration)) return false;
      if ((flags & 0x10) && !child.u32(defaults.size)) return false;
      haveTfhd = true;
    } else if (type == fourcc("tfdt")) {
      uint32_t version = 0;
      uint64_t base = 0;
      if (!child.u8(version) || !child.skip(3)) return false;
      if (version == 1) {
        if (!child.u64(base)) return false;
      } else {
        uint32_t b32 = 0;
        if (!child.u32(b32)) return false;
        base = b32;
      }
      run.baseTime = base;
    } else if (type == fourcc("trun")) {
      // The defaults come from "tfhd", so a run before it could not be measured.
      if (!haveTfhd) return false;
      uint32_t flags = 0, count = 0;
      if (!child.u32(flags) || !child.u32(count)) return false;
      flags &= 0xFFFFFF;
      if ((flags & 0x1) && !child.skip(4)) return false;
      if ((flags & 0x4) && !child.skip(4)) return false;
      const bool hasDuration = flags & 0x100, hasSize = flags & 0x200;
      // Each flagged field takes 4 bytes per sample: flags 0x300 give 8, and 0xF00 give 16.
      const size_t perSample = 4u * (hasDuration + hasSize + bool(flags & 0x400) + bool(flags & 0x800));
      // Checks the whole table at once, so the unchecked reads in the loop cannot run out of
      // bytes. Division avoids an overflowing count * perSample.
      if (perSample && count > child.left() / perSample) return false;
      for (uint32_t i = 0; i < count; ++i) {
        uint32_t duration = defaults.duration, size = defaults.size;
        if (hasDuration) child.u32(duration);
        if (hasSize) child.u32(size);
        // Passes over the sample flags and composition offset, if present, to land on the next
        // sample.
        child.skip(perSample - 4u * (hasDuration + hasSize));
        run.duration += duration;
        run.bytes += size;
      }
      run.samples += count;
    }
  }
  return haveTfhd;
}

// Owns a descriptor and closes it once, which is why it cannot be copied. A failed open is kept as
// -1, and ok() tells.
class File {
 public:
  explicit File(const std::string& path, int flags = O_RDONLY) : fd_(::open(path.c_str(), flags | O_CLOEXEC)) {}
  // Takes over a descriptor.
  explicit File(int fd) : fd_(fd) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Reads exactly the bytes asked for or answers false, also at the end of the file. pread()
  // leaves the file offset alone, which matters for a duplicated descriptor that shares its offset
  // with the caller's.
  bool readAt(int64_t offset, void* into, size_t bytes) const {
    auto* out = static_cast<uint8_t*>(into);
    while (bytes > 0) {
      const ssize_t n = ::pread(fd_, out, bytes, offset);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      out += n;
      offset += n;
      bytes -= size_t(n);
    }
    return true;
  }

 private:
  int fd_;
};

// Leaving with "return contents" inside the loop reports the file as unreadable. Leaving with
// "break" keeps what was counted so far, and the file is readable if "ftyp" and "moov" were both
// seen.
Mp4Contents read(const File& file) {
  Mp4Contents contents;
  struct stat info {};
  if (!file.ok() || ::fstat(file.fd(), &info) != 0 || !S_ISREG(info.st_mode)) return contents;
  const int64_t fileBytes = info.st_size;
  contents.fileBytes = fileBytes;

  Header header;
  bool haveFtyp = false, haveMoov = false;
  std::vector<TrackRun> pending;  // the runs of a "moof" whose "mdat" has not been seen whole yet
  bool pendingMoof = false;
  std::map<uint32_t, size_t> trackIndex;
  int64_t at = 0;
  while (at < fileBytes) {
    uint8_t head[16];
    if (fileBytes - at < 8 || !file.readAt(at, head, 8)) break;
    uint64_t size = uint64_t(head[0]) << 24 | uint64_t(head[1]) << 16 | uint64_t(head[2]) << 8 | head[3];
    const uint32_t type = uint32_t(head[4]) << 24 | uint32_t(head[5]) << 16 | uint32_t(head[6]) << 8 | head[7];
    uint64_t headerBytes = 8;
    if (size == 1) {
      if (fileBytes - at < 16 || !file.readAt(at + 8, head + 8, 8)) break;
      size = 0;
      for (int i = 8; i < 16; ++i) size = size << 8 | head[i];
      headerBytes = 16;
    } else if (size == 0) {
      size = uint64_t(fileBytes - at);
    }
    // Past this check the box lies inside the file, so its size fits the signed offsets below. A
    // box of 200 bytes at 900 in a file of 1000 ends the walk there.
    if (size < headerBytes || size > uint64_t(fileBytes - at)) break;  // runs past the end: torn
    const int64_t end = at + int64_t(size);

    if (!haveFtyp && type != fourcc("ftyp")) return contents;  // not an MP4 of ours
    if (type == fourcc("ftyp")) {
      haveFtyp = true;
    } else if (type == fourcc("moov") || type == fourcc("moof")) {
      // Checked before the allocation, since the size comes from the file.
      if (size - headerBytes > kMaxTableBytes) return contents;
      std::vector<uint8_t> body(size_t(size - headerBytes));
      if (!file.readAt(at + int64_t(headerBytes), body.data(), body.size())) break;
      Reader reader(body.data(), body.size());
      if (type == fourcc("moov")) {
        // A second "moov" is refused; parsing it would append its tracks to those of the first.
        if (haveMoov || !parseMoov(reader, header)) return contents;
        haveMoov = true;
        for (size_t i = 0; i < header.tracks.size(); ++i) trackIndex[header.tracks[i].id] = i;
      } else {
        if (!haveMoov) return contents;
        pending.clear();
        uint32_t childType;
        Reader child(nullptr, 0);
        bool ok = true;
        while (ok && reader.box(childType, child)) {
          if (childType != fourcc("traf")) continue;
          TrackRun run;
          // The track must be listed in "moov", because the "mdat" step looks it up in trackIndex
          // without another check.
          ok = parseTraf(child, header, run) && trackIndex.count(run.track);
          if (ok) pending.push_back(run);
        }
        if (!ok) break;  // a fragment table that makes no sense: the whole part ends before it
        pendingMoof = true;
        // Moves on without reaching the wholeBytes update at the foot of the loop. If "moov" ends
        // at 1000, the "moof" at 1200 and the "mdat" at 6200, wholeBytes stays 1000 until the
        // "mdat" is accepted and then becomes 6200.
        at = end;
        continue;  // whole only with its "mdat"
      }
    } else if (type == fourcc("mdat") && pendingMoof) {
      uint64_t stated = 0;
      for (const TrackRun& run : pending) stated += run.bytes;
      if (stated > size - headerBytes) break;  // fewer sample bytes than the table states
      for (const TrackRun& run : pending) {
        Mp4Contents::Track& track = header.tracks[trackIndex[run.track]];
        // With no stated base time the run follows what the track already has: an end of 90000 and
        // a duration of 3000 give 93000. The maximum keeps an earlier or overlapping fragment from
        // moving the end back.
        const uint64_t base = run.baseTime.value_or(track.end);
        track.end = std::max(track.end, base + run.duration);
        track.samples += run.samples;
      }
      ++contents.fragments;
      pending.clear();
      pendingMoof = false;
    } else if (pendingMoof) {
      break;  // a fragment table without its samples
    }
    at = end;
    // Stays unset until "moov" is in, since nothing before it can be played alone. Other whole
    // boxes after it, such as the "mdat" of an unfragmented file, count as well.
    if (haveMoov) contents.wholeBytes = at;
  }
  if (!haveFtyp || !haveMoov) return contents;
  contents.readable = true;
  contents.fragmented = contents.fragments > 0;
  contents.tracks = std::move(header.tracks);
  contents.statedSeconds = header.statedSeconds;
  return contents;
}

}  // namespace

double Mp4Contents::seconds() const {
  // An unfragmented file has no runs to measure, so the duration stated in "mvhd" is used.
  // Otherwise the longest track decides.
  if (!fragmented) return statedSeconds;
  double longest = 0;
  for (const Track& track : tracks) longest = std::max(longest, track.seconds());
  return longest;
}

// Takes the first video track. Its samples are counted from fragment tables, so an unfragmented
// file adds none.
uint64_t Mp4Contents::videoFrames() const {
  for (const Track& track : tracks) {
    if (track.video) return track.samples;
  }
  return 0;
}

Mp4Contents ReadMp4Contents(const std::string& path) { return read(File(path)); }

namespace {

// A file that is not readable is left uncut, and *after is written only on success.
bool cutTorn(const File& file, Mp4Contents* after) {
  Mp4Contents contents = read(file);
  if (!contents.readable) return false;
  if (contents.torn()) {
    if (::ftruncate(file.fd(), contents.wholeBytes) != 0) return false;
    ::fsync(file.fd());
    // Brings the result in line with the shortened file, so the caller need not read it again.
    contents.fileBytes = contents.wholeBytes;
  }
  if (after) *after = std::move(contents);
  return true;
}

}  // namespace

// Opened for writing because ftruncate() needs it, and without O_CREAT, so a missing file gives
// false and is not created.
bool CutTornFragment(const std::string& path, Mp4Contents* after) { return cutTorn(File(path, O_RDWR), after); }

bool CutTornFragmentOf(int fd, Mp4Contents* after) {
  // Works on a duplicate because File closes what it holds, and the caller's descriptor stays
  // open. The duplicate has the same access mode, so fd must be open for reading and writing for a
  // cut to work. If duplication fails, File holds -1 and the answer is false.
  return cutTorn(File(::fcntl(fd, F_DUPFD_CLOEXEC, 0)), after);
}

}  // namespace platform::media
