/*
 * Runs the ffmpeg and PulseAudio command-line tools as child processes and turns their output into
 * values a test can compare. The file readers share run(), whose empty result on a failed tool
 * becomes each reader's own "nothing" value. For sound, PulseTestServer must be started first: it
 * redirects PULSE_SERVER for the whole process, so capture clients opened afterwards reach the
 * private server. Tones are synthesized as WAV files, played by paplay, and awaited by draining a
 * capture client until its peak rises. Stopping ends the players, then the server, and puts the
 * variable back.
 */
#include "platform/media/media_test_support.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace mediatest {
namespace {

// Gives a tool's standard output, or empty bytes when it does not start, crashes or exits with an
// error. Standard error stays separate so that messages never mix with the output being parsed.
QByteArray run(const QString& program, const QStringList& arguments, int timeoutMs = 60000) {
  QProcess process;
  process.setProcessChannelMode(QProcess::SeparateChannels);
  process.start(program, arguments);
  if (!process.waitForStarted(5000)) return {};
  // The tool sees the end of its input at once and cannot sit waiting for keys or data.
  process.closeWriteChannel();
  process.waitForFinished(timeoutMs);
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return {};
  return process.readAllStandardOutput();
}

// What a test plays is buffered for 200 ms: with less, a busy machine starves the player now and then and the
// test's own sound gets holes.
const QString kPlayLatency = QStringLiteral("--latency-msec=200");

// Low byte first, as WAV files need whatever the host's byte order: 48000 (0xBB80) goes out
// through put32 as 80 BB 00 00.
void put16(QByteArray& out, uint16_t v) { out.append(char(v & 0xff)).append(char(v >> 8)); }
void put32(QByteArray& out, uint32_t v) {
  put16(out, uint16_t(v & 0xffff));
  put16(out, uint16_t(v >> 16));
}

}  // namespace

// ffprobe writes the duration as a JSON string, so it is read as text first; a missing one gives
// 0.
double Probe::duration() const { return format.value("duration").toString().toDouble(); }

QString Probe::videoSummary() const {
  return QString("%1 %2 %3x%4")
      .arg(video.value("codec_name").toString(), video.value("profile").toString())
      .arg(video.value("width").toInt())
      .arg(video.value("height").toInt());
}

QString Probe::audioSummary() const {
  return QString("%1 %2 %3 %4")
      .arg(audio.value("codec_name").toString(), audio.value("profile").toString(),
           audio.value("sample_rate").toString())
      .arg(audio.value("channels").toInt());
}

Probe probe(const QString& path) {
  Probe result;
  QByteArray out = run("ffprobe", {"-v", "error", "-show_format", "-show_streams", "-of", "json", path});
  QJsonDocument doc = QJsonDocument::fromJson(out);
  // Empty output from a failed run is no JSON object either, so ok stays false.
  if (!doc.isObject()) return result;
  result.ok = true;
  result.format = doc.object().value("format").toObject();
  for (const QJsonValue& stream : doc.object().value("streams").toArray()) {
    QJsonObject object = stream.toObject();
    QString type = object.value("codec_type").toString();
    // The isEmpty checks keep the first stream of each type; later ones are ignored.
    if (type == "video" && result.video.isEmpty()) result.video = object;
    if (type == "audio" && result.audio.isEmpty()) result.audio = object;
  }
  return result;
}

int countVideoPackets(const QString& path) {
  QByteArray out = run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                                   "stream=nb_read_packets", "-of", "csv=p=0", path});
  bool ok = false;
  int count = out.trimmed().toInt(&ok);
  return ok ? count : -1;
}

std::vector<int> videoFramesPerSecond(const QString& path) {
  const QByteArray out = run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time",
                                         "-of", "csv=p=0", path});
  std::vector<int> perSecond;
  for (const QByteArray& line : out.split('\n')) {
    bool ok = false;
    const double time = line.trimmed().toDouble(&ok);
    // Lines without a number are skipped, and so are negative times, which have no slot in the
    // vector.
    if (!ok || time < 0) continue;
    const size_t second = size_t(time);
    // Seconds without a frame are filled with 0, so gaps stay visible: times 0.5 and 2.1 give {1,
    // 0, 1}.
    if (perSecond.size() <= second) perSecond.resize(second + 1, 0);
    ++perSecond[second];
  }
  return perSecond;
}

std::vector<double> frameTimes(const QString& path, const QString& stream) {
  const QByteArray out = run("ffprobe", {"-v", "error", "-select_streams", stream, "-show_entries",
                                         "frame=best_effort_timestamp_time", "-of", "flat", path});
  // One line a frame, frames.frame.N.best_effort_timestamp_time="0.041667" (a frame's side data, which the
  // other formats list on lines of their own, is left out).
  std::vector<double> times;
  for (const QByteArray& line : out.split('\n')) {
    const qsizetype equals = line.indexOf('=');
    if (equals < 0) continue;
    bool ok = false;
    // The quotes must go before the conversion. A frame without a numeric time is dropped, so the
    // list can be shorter than the number of frames.
    const double time = line.mid(equals + 1).replace('"', "").trimmed().toDouble(&ok);
    if (ok) times.push_back(time);
  }
  return times;
}

double rate(const QString& fraction) {
  QStringList parts = fraction.split('/');
  // ffprobe states an unknown rate as "0/0", which becomes 0 here instead of a division by zero;
  // "30000/1001" gives about 29.97.
  if (parts.size() != 2 || parts[1].toDouble() == 0) return 0;
  return parts[0].toDouble() / parts[1].toDouble();
}

std::vector<int16_t> decodeAudio(const QString& path) {
  QByteArray out = run("ffmpeg", {"-v", "error", "-i", path, "-vn", "-ac", "1", "-ar", "48000", "-f", "s16le", "-"});
  std::vector<int16_t> samples(size_t(out.size()) / 2);
  // The bytes are little-endian and copied unchanged, so this relies on a little-endian host. An
  // odd last byte is left out by the halved size.
  std::memcpy(samples.data(), out.constData(), samples.size() * 2);
  return samples;
}

std::vector<uint8_t> decodeVideoFrame(const QString& path, int width, int height, int index) {
  // The backslash reaches ffmpeg, where it keeps the comma inside eq() from ending the filter:
  // index 3 gives select=eq(n\,3).
  QByteArray out = run("ffmpeg", {"-v", "error", "-i", path, "-an", "-vf", QString("select=eq(n\\,%1)").arg(index),
                                  "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  // Three bytes a pixel, so 96x64 must give 18432. A failed run, a missing frame or another
  // picture size gives an empty vector.
  if (out.size() != width * height * 3) return {};
  return std::vector<uint8_t>(out.begin(), out.end());
}

double toneLevel(const std::vector<int16_t>& samples, double frequency, double sampleRate) {
  if (samples.empty()) return 0;
  // The recurrence below acts as a resonator tuned to the frequency, needing just the last two
  // states instead of a full transform.
  const double coefficient = 2 * std::cos(2 * M_PI * frequency / sampleRate);
  double s1 = 0, s2 = 0;
  for (int16_t sample : samples) {
    double s0 = sample / 32768.0 + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  // A sine of amplitude A over whole periods builds up a magnitude of A * N / 2, so this scaling
  // returns A itself. Rounding can push a power near zero below it, which max keeps out of the
  // square root.
  return 2 * std::sqrt(std::max(power, 0.0)) / double(samples.size());
}

std::vector<double> toneLevels(const std::vector<int16_t>& samples, double frequency) {
  constexpr size_t window = 1200;  // 25 ms: a whole number of periods of 440, 700 and 1000 Hz
  std::vector<double> levels;
  // Only full windows count: 3000 samples give two levels and the last 600 are left out.
  for (size_t at = 0; at + window <= samples.size(); at += window) {
    levels.push_back(toneLevel(std::vector<int16_t>(samples.begin() + ptrdiff_t(at),
                                                    samples.begin() + ptrdiff_t(at + window)),
                               frequency));
  }
  return levels;
}

double median(std::vector<double> levels) {
  if (levels.empty()) return 0;
  std::sort(levels.begin(), levels.end());
  // With an even count this is the upper of the two middle values: {1, 2, 3, 4} gives 3. Sorting
  // works on the copy, so the caller's order survives.
  return levels[levels.size() / 2];
}

bool writeToneWav(const QString& path, double frequency, double seconds, double amplitude) {
  const uint32_t frames = uint32_t(seconds * 48000);
  QByteArray out;
  out.append("RIFF");
  // The RIFF size counts everything after itself: 4 for "WAVE", 24 for the format chunk, 8 for the
  // data header, then 4 bytes a frame. One second gives 192036.
  put32(out, 36 + frames * 4);
  out.append("WAVEfmt ");
  put32(out, 16);
  // The format fields, in fixed order: PCM, two channels, sample rate, bytes a second, bytes a
  // frame (two 16-bit samples), bits a sample.
  put16(out, 1);
  put16(out, 2);
  put32(out, 48000);
  put32(out, 48000 * 4);
  put16(out, 4);
  put16(out, 16);
  out.append("data");
  put32(out, frames * 4);
  for (uint32_t i = 0; i < frames; ++i) {
    // The amplitude must stay within 0 to 1, or the value no longer fits 16 bits. Both channels
    // get the same sample.
    auto v = int16_t(std::lrint(amplitude * 32767 * std::sin(2 * M_PI * frequency * i / 48000.0)));
    put16(out, uint16_t(v));
    put16(out, uint16_t(v));
  }
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(out) == out.size();
}

// Adds to what the caller has gathered so far and resets nothing, so the peak is the highest over
// all calls with the same Drained.
void drain(platform::media::CaptureClient& client, Drained& into) {
  uint32_t frames = 0;
  while (client.NextPacketSize(&frames) == 0 && frames > 0) {
    const float* data = nullptr;
    uint32_t count = 0, flags = 0;
    // No packet is held after a failed GetBuffer, so this leaves without releasing one.
    if (client.GetBuffer(&data, &count, &flags, nullptr, nullptr) != 0) return;
    into.frames += count;
    if ((flags & platform::media::kBufferFlagSilent) || !data) {
      into.silentFrames += count;
    } else {
      // Samples are interleaved stereo, two floats a frame.
      for (uint32_t i = 0; i < count * 2; ++i) into.peak = std::max(into.peak, std::abs(data[i]));
    }
    client.ReleaseBuffer(count);
  }
}

bool waitForSoundAt(platform::media::CaptureEndpoint endpoint) {
  auto client = platform::media::CreatePulseAudioCapture()->Open(endpoint);
  if (!client) return false;
  Drained drained;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The threshold is far below the 0.4 amplitude of the test tones, so the first audible part of
  // one ends the wait.
  while (drained.peak < 0.01f && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    drain(*client, drained);
  }
  return drained.peak >= 0.01f;
}

PulseTestServer::~PulseTestServer() { stop(); }

// Must name the same socket that start() writes into the server's script.
QString PulseTestServer::address() const { return "unix:" + dir_.filePath("native"); }

bool waitForSoundAtMonitor() { return waitForSoundAt(platform::media::CaptureEndpoint::systemSound); }

bool PulseTestServer::start(bool separateMicrophone) {
  if (!dir_.isValid()) return false;
  const QString d = dir_.path();
  QFile script(dir_.filePath("test.pa"));
  if (!script.open(QIODevice::WriteOnly)) return false;
  script.write(QString("load-module module-native-protocol-unix auth-anonymous=1 socket=%1/native\n"
                       "load-module module-null-sink sink_name=testsink rate=48000 channels=2 format=float32le\n"
                       "set-default-sink testsink\n")
                   .arg(d)
                   .toUtf8());
  if (separateMicrophone) {
    // A monitor as the default source means no microphone, so the microphone is a source of its own that
    // passes on what the second sink plays.
    script.write("load-module module-null-sink sink_name=micsink rate=48000 channels=2 format=float32le\n"
                 "load-module module-remap-source source_name=testmic master=micsink.monitor\n"
                 "set-default-source testmic\n");
  } else {
    script.write("set-default-source testsink.monitor\n");
  }
  script.close();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Runtime files and the home folder go into the temporary folder, which keeps the server away
  // from the user's own PulseAudio files.
  env.insert("PULSE_RUNTIME_PATH", d + "/run");
  env.insert("PULSE_SERVER", address());
  env.insert("HOME", d);
  server_.setProcessEnvironment(env);
  server_.setProcessChannelMode(QProcess::MergedChannels);
  // Only the script above is loaded, not the default one, and the negative idle time keeps the
  // server running while no client is connected. Staying in the foreground leaves it a child that
  // stop() can end.
  server_.start("pulseaudio", {"-n", "-F", d + "/test.pa", "--daemonize=no", "--exit-idle-time=-1",
                               "--use-pid-file=no", "--log-target=file:" + d + "/pulse.log"});
  if (!server_.waitForStarted(5000)) return false;
  // Whether the variable existed is kept apart from its value, since qgetenv returns empty bytes
  // for both an unset and an empty one.
  hadPreviousServer_ = qEnvironmentVariableIsSet("PULSE_SERVER");
  previousServer_ = qgetenv("PULSE_SERVER");
  // Set before the loop because pactl inherits it and must ask the private server.
  qputenv("PULSE_SERVER", address().toUtf8());
  for (int i = 0; i < 500; ++i) {
    // The socket file can appear before the server answers, so an answer to pactl is what counts
    // as ready.
    if (QFileInfo::exists(d + "/native") && !run("pactl", {"info"}, 2000).isEmpty()) return true;
    if (server_.state() != QProcess::Running) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool PulseTestServer::startTone(double frequency, double seconds) {
  const QString path = dir_.filePath("tone.wav");
  if (!writeToneWav(path, frequency, seconds, 0.4)) return false;
  tone_.start("paplay", {kPlayLatency, "--server=" + address(), path});
  // A started paplay has not necessarily made a sound yet, hence the second wait. The tone plays
  // once, so its length must cover the whole test.
  return tone_.waitForStarted(5000) && waitForSoundAtMonitor();
}

bool PulseTestServer::startMicrophoneTone(double frequency, double seconds) {
  const QString path = dir_.filePath("microphone-tone.wav");
  if (!writeToneWav(path, frequency, seconds, 0.4)) return false;
  // Playing into micsink keeps this tone off the default sink: testmic hears it, while the system
  // sound's monitor does not.
  microphoneTone_.start("paplay", {kPlayLatency, "--server=" + address(), "--device=micsink", path});
  return microphoneTone_.waitForStarted(5000) && waitForSoundAt(platform::media::CaptureEndpoint::microphone);
}

// The players go first, killed outright, while the server gets five seconds to end by itself
// before it is killed. A second call, such as the destructor's after an explicit stop, finds
// nothing running and leaves the environment alone.
void PulseTestServer::stop() {
  for (QProcess* tone : {&tone_, &microphoneTone_}) {
    if (tone->state() != QProcess::NotRunning) {
      tone->kill();
      tone->waitForFinished(2000);
    }
  }
  if (server_.state() != QProcess::NotRunning) {
    server_.terminate();
    if (!server_.waitForFinished(5000)) {
      server_.kill();
      server_.waitForFinished(2000);
    }
    if (hadPreviousServer_) {
      qputenv("PULSE_SERVER", previousServer_);
    } else {
      qunsetenv("PULSE_SERVER");
    }
  }
}

bool PulseTestServer::play(const QString& wavPath) {
  // A local process rather than a member, so play() can run on a thread of its own while the test
  // captures, as a QProcess belongs to the thread that made it.
  QProcess player;
  player.start("paplay", {kPlayLatency, "--server=" + address(), wavPath});
  return player.waitForStarted(5000) && player.waitForFinished(60000) && player.exitCode() == 0;
}

}  // namespace mediatest
