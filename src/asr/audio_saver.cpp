// SPDX-License-Identifier: Apache-2.0
#include "asr/audio_saver.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>

#include "core/file_util.h"
#include "core/log.h"

namespace vxs {

bool AudioSaver::create_audio_file(const std::string& directory) {
    // Closing first keeps audio of an earlier recognition out of the new file. It also leaves no
    // file open when any later step fails.
    close();
    const std::string dir = directory.empty() ? std::string("sdk_save_audio.d") : directory;
    // A nonzero return from `mk_dirs` is treated as failure.
    if (mk_dirs(dir.c_str()) != 0) {
        VXS_LOG_ERROR("mkdir [%s] failed", dir.c_str());
        return false;
    }
    struct timeval now;
    gettimeofday(&now, nullptr);
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    // The buffer is two bytes longer than the limit, so a name of kMaxPathBytes + 1 characters
    // still fits and can be told apart from one that fits exactly.
    char name[kMaxPathBytes + 2];
    // `snprintf` returns the full length it would have written. If that length is over
    // kMaxPathBytes, the name is refused rather than truncated.
    const int length = std::snprintf(name, sizeof name, "%s/%s_%lu_%lu.pcm", dir.c_str(), stamp,
                                     static_cast<unsigned long>(now.tv_usec),
                                     static_cast<unsigned long>(pthread_self()));
    // A cut name would land somewhere the host never asked for.
    if (length < 0 || static_cast<size_t>(length) > kMaxPathBytes) {
        VXS_LOG_ERROR("save audio path too long in [%s]", dir.c_str());
        return false;
    }
    // O_TRUNC empties any file that already has the same name. The 0600 mode applies only when the
    // file is created, and O_CLOEXEC keeps the descriptor out of child processes.
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    m_audio_file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (m_audio_file == nullptr) {
        // When `fdopen` fails, the descriptor still belongs to this code, so it is closed here.
        if (fd >= 0) ::close(fd);
        VXS_LOG_ERROR("cannot open [%s] for saving audio", name);
        return false;
    }
    m_path = name;
    return true;
}

void AudioSaver::write(const char* data, size_t length) {
    if (m_audio_file == nullptr || data == nullptr || length == 0) return;
    // A short write closes the file, so later calls return at the null check. `m_path` keeps the
    // last name.
    if (std::fwrite(data, 1, length, m_audio_file) != length) {
        VXS_LOG_ERROR("writing saved audio to [%s] failed; saving stops", m_path.c_str());
        close();
    }
}

void AudioSaver::close() {
    // `m_audio_file` is reset after closing, so calling `close` twice, including from the
    // destructor, does nothing the second time.
    if (m_audio_file != nullptr) std::fclose(m_audio_file);
    m_audio_file = nullptr;
}

}  // namespace vxs
