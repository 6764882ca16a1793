// Helpers for media tests: probing and decoding files with the ffmpeg tools, a private PulseAudio server,
// and synthetic sound.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include "platform/media/audio_capture.h"

namespace mediatest {

// ffprobe's view of a file: the format and its first video and audio streams (empty objects when absent).
struct Probe {
  bool ok = false;
  QJsonObject format, video, audio;
  double duration() const;
  // "h264 High 640x360" and "aac LC 48000 2": the facts every recording must have, for one comparison.
  QString videoSummary() const;
  QString audioSummary() const;
};
Probe probe(const QString& path);
// The number of video packets a demuxer reads from the file (-1 when it cannot be read).
int countVideoPackets(const QString& path);
// How many video frames the file shows in each whole second of its time line, from its first second to the
// second of its last frame (empty when it cannot be read).
std::vector<int> videoFramesPerSecond(const QString& path);
// When each decoded frame of a stream ("v:0", "a:0") is shown on the file's time line, in seconds, in order
// (empty when it cannot be read).
std::vector<double> frameTimes(const QString& path, const QString& stream);
// A "num/den" rate as a number.
double rate(const QString& fraction);

// Decodes the audio track to mono 16-bit samples at 48 kHz.
std::vector<int16_t> decodeAudio(const QString& path);
// Decodes one video frame (by index) to packed RGB at the stream's size.
std::vector<uint8_t> decodeVideoFrame(const QString& path, int width, int height, int index = 0);

// The strength of a frequency in samples (Goertzel), relative to full scale.
double toneLevel(const std::vector<int16_t>& samples, double frequency, double sampleRate = 48000);
// The strength of a frequency in each 25 ms of the samples, in order: a glitch of the sound server on a busy
// machine touches one or two of them, while a missing or doubled source shows in all.
std::vector<double> toneLevels(const std::vector<int16_t>& samples, double frequency);
// The median of some levels.
double median(std::vector<double> levels);

// Writes a 48 kHz stereo 16-bit WAV file of a sine tone.
bool writeToneWav(const QString& path, double frequency, double seconds, double amplitude = 0.5);

// Takes every packet a capture client holds: frames read, silent frames, and the peak of what was not silent.
struct Drained {
  size_t frames = 0;
  size_t silentFrames = 0;
  float peak = 0;
};
void drain(platform::media::CaptureClient& client, Drained& into);
// Waits (at most ten seconds) until the default sink's monitor carries sound; it can lag at first.
bool waitForSoundAtMonitor();

// A PulseAudio server on a private socket in a temporary folder with one null sink at 48 kHz stereo float,
// which is also the default source's owner (its monitor). Stopped by the destructor.
class PulseTestServer {
 public:
  PulseTestServer() = default;
  ~PulseTestServer();
  PulseTestServer(const PulseTestServer&) = delete;
  PulseTestServer& operator=(const PulseTestServer&) = delete;

  // Starts the server and points this process's clients at it (PULSE_SERVER); false when it did not start.
  // By default the default source is the sink's monitor, which is what a machine without a microphone has;
  // with a separate microphone it is a source ("testmic") that hears a second sink, "micsink", fed by
  // startMicrophoneTone.
  bool start(bool separateMicrophone = false);
  void stop();
  QString address() const;
  // Plays a file into the sink with paplay; returns when playing has finished.
  bool play(const QString& wavPath);
  // Starts playing a sine tone into the sink in the background and waits until the sink's monitor carries
  // it; the tone ends with stop() or the destructor.
  bool startTone(double frequency, double seconds);
  // Plays a tone into the microphone's sink (a server started with a separate microphone) and waits until
  // the microphone carries it.
  bool startMicrophoneTone(double frequency, double seconds);

 private:
  QTemporaryDir dir_;
  QProcess server_;
  QProcess tone_;
  QProcess microphoneTone_;
  QByteArray previousServer_;
  bool hadPreviousServer_ = false;
};

}  // namespace mediatest
