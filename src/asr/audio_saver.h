// SPDX-License-Identifier: Apache-2.0
// Saving of the pushed audio ("asr_param_key_save_audio_enable.bool"): one
// file of raw PCM per recognition, made at "asr.start" in the configured
// directory (default "sdk_save_audio.d") as
// "<dir>/<YYYYmmddHHMMSS>_<microseconds>_<thread>.pcm", and closed when the
// recognition ends, so that no audio of a later recognition or of an idle
// time lands in it. Files are made 0600: they hold what the user said.
//
// Threading: none inside; the session uses it from its own queue. Lock
// order: none.
#ifndef VXS_ASR_AUDIO_SAVER_H
#define VXS_ASR_AUDIO_SAVER_H

#include <cstdio>
#include <string>

namespace vxs {

class AudioSaver {
  public:
    // The longest file name made (bytes, without the terminator).
    static constexpr size_t kMaxPathBytes = 255;

    AudioSaver() = default;
    ~AudioSaver() { close(); }
    AudioSaver(const AudioSaver&) = delete;
    AudioSaver& operator=(const AudioSaver&) = delete;

    // Closes the file of an earlier recognition and opens a new one in
    // `directory` ("" for the default), made with its parents. False, with
    // the reason logged and no file open, when the directory cannot be made
    // or the name would not fit kMaxPathBytes.
    bool create_audio_file(const std::string& directory);
    // Appends pushed audio to the open file; nothing when none is open.
    void write(const char* data, size_t length);
    void close();

    bool isOpen() const { return m_audio_file != nullptr; }
    const std::string& path() const { return m_path; }

  private:
    FILE* m_audio_file = nullptr;
    std::string m_path;
};

}  // namespace vxs

#endif  // VXS_ASR_AUDIO_SAVER_H
