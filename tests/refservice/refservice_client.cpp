// SPDX-License-Identifier: Apache-2.0
#include "refservice_client.h"

#include <cjson/cJSON.h>
#include <curl/curl.h>
#include <pocketsphinx.h>
#include <soxr.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "audio/audio_encoder_factory.h"

namespace refclient {

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed time since start in fractional milliseconds, on the steady clock so wall-clock changes
// cannot affect it.
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Owns a libcurl header list and frees it when it goes out of scope, so it must outlive the
// curl_easy_perform that uses it.
struct CurlHeaders {
    curl_slist* list = nullptr;
    ~CurlHeaders() { curl_slist_free_all(list); }
    void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

// The CA is passed as an in-memory blob that libcurl copies. NOSIGNAL is set because transfers run
// on several threads. Every transfer has a 90 s limit unless the caller overrides it. The "host!"
// prefix makes libcurl treat the source address as a host name or address, not an interface name.
void set_tls(CURL* curl, const std::string& ca_pem, const std::string& source_address) {
    curl_blob blob{const_cast<char*>(ca_pem.data()), ca_pem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 90L);
    if (!source_address.empty()) {
        const std::string local = "host!" + source_address;
        curl_easy_setopt(curl, CURLOPT_INTERFACE, local.c_str());
    }
}

size_t append_to_string(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

uint32_t le32(const char* bytes) {
    const auto* b = reinterpret_cast<const uint8_t*>(bytes);
    // The top byte is widened to uint32_t before the 24-bit shift; shifting an int holding 0x80 or
    // more that far would overflow.
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}

// An empty partial record: the service's keep-alive, which carries nothing.
bool is_keep_alive(const std::string& bytes, size_t at) {
    // A keep-alive is a length field of 1, covering only the type byte, followed by the partial
    // type. The size check keeps both reads inside the buffer.
    return bytes.size() - at >= 5 && le32(bytes.data() + at) == 1 &&
           static_cast<uint8_t>(bytes[at + 4]) == 0xF0;
}

// Filled by the download thread's write callback and read after that thread is joined. parsed is
// the offset of the first byte not yet split into records.
struct DownloadState {
    Clock::time_point start;
    std::mutex mutex;
    std::string bytes;
    std::vector<double> record_times;  // arrival time of each record completed
    size_t parsed = 0;
};

// Splits the growing buffer into complete records as bytes arrive and timestamps each record that
// is not a keep-alive. Several records finished by the same chunk share one time. The list of
// times lines up by index with the records that parse_records returns later.
size_t on_download(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<DownloadState*>(user);
    std::lock_guard<std::mutex> lock(state->mutex);
    state->bytes.append(data, size * count);
    const double now = ms_since(state->start);
    while (state->bytes.size() - state->parsed >= 4) {
        const uint32_t length = le32(state->bytes.data() + state->parsed);
        // The record is incomplete, so it waits for the next chunk.
        if (state->bytes.size() - state->parsed - 4 < length) break;
        const bool keep_alive = is_keep_alive(state->bytes, state->parsed);
        state->parsed += 4 + length;
        if (!keep_alive) state->record_times.push_back(now);
    }
    return size * count;
}

// Upload progress, used only by the read callback: which packet is being sent, how many of its
// bytes have gone out, and when the next paced audio packet is due.
struct UploadState {
    Clock::time_point start;
    const std::vector<std::string>* packets = nullptr;
    std::chrono::milliseconds pace{0};
    size_t index = 0;
    size_t offset = 0;
    Clock::time_point next_due;
    double finish_sent_ms = -1;
};

size_t on_upload(char* buffer, size_t size, size_t count, void* user) {
    auto* state = static_cast<UploadState*>(user);
    // Returning 0 after the last packet tells libcurl the body has ended, which ends the chunked
    // upload.
    if (state->index >= state->packets->size()) return 0;
    const std::string& current = (*state->packets)[state->index];
    // The delay happens only before the first byte of an audio packet. next_due starts at the
    // start time, so the first audio packet goes at once. With a 160 ms pace, later audio packets
    // are due at 160, 320, 480 ms and so on.
    if (state->offset == 0 && current.size() > 4 && static_cast<uint8_t>(current[4]) == 1 &&
        state->pace.count() > 0) {
        std::this_thread::sleep_until(state->next_due);
        state->next_due += state->pace;
    }
    // Each call copies from one packet only, so the pacing check above always sees the start of a
    // packet.
    const size_t n = std::min(size * count, current.size() - state->offset);
    std::memcpy(buffer, current.data() + state->offset, n);
    state->offset += n;
    if (state->offset == current.size()) {
        // The finish packet is exactly 5 bytes: a length of 1 and type 3. The recorded time is
        // when its last byte was handed to libcurl.
        if (current.size() == 5 && static_cast<uint8_t>(current[4]) == 3)
            state->finish_sent_ms = ms_since(state->start);
        ++state->index;
        state->offset = 0;
    }
    return n;
}

}  // namespace

// For a RIFF file, walks the chunks from byte 12 until the "data" chunk; any other file is taken
// whole as raw 16-bit samples. A file that cannot be opened gives an empty vector.
std::vector<int16_t> load_audio(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t start = 0;
    size_t length = bytes.size();
    if (bytes.compare(0, 4, "RIFF") == 0) {
        for (size_t at = 12; at + 8 <= bytes.size();) {
            const uint32_t chunk = le32(bytes.data() + at + 4);
            if (bytes.compare(at, 4, "data") == 0) {
                start = at + 8;
                // The data length is clamped to the bytes actually present in the file.
                length = std::min<size_t>(chunk, bytes.size() - start);
                break;
            }
            // RIFF chunks are padded to an even size, so an odd chunk length skips one extra byte.
            at += 8 + chunk + (chunk & 1);
        }
    }
    // A trailing odd byte is dropped.
    std::vector<int16_t> pcm(length / 2);
    std::memcpy(pcm.data(), bytes.data() + start, pcm.size() * 2);
    return pcm;
}

std::vector<int16_t> resample(const std::vector<int16_t>& pcm, int from_rate, int to_rate) {
    // Sized to the rate ratio plus 64 samples of slack, then shrunk to what soxr wrote. For
    // example, 32000 samples from 16000 to 8000 Hz reserve 16064.
    std::vector<int16_t> out(pcm.size() * to_rate / from_rate + 64);
    size_t done = 0;
    // No dither: the same recording gives the same samples every time.
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER;
    soxr_oneshot(from_rate, to_rate, 1, pcm.data(), pcm.size(), nullptr, out.data(), out.size(),
                 &done, &io, nullptr, nullptr);
    out.resize(done);
    return out;
}

// Cuts the audio into 0.16 s packages rounded up to whole encoder frames, zero-pads the last one
// and encodes each package separately. At 16 kHz a package is 5120 bytes and at 8 kHz 2560, before
// rounding. If the factory gives no encoder or any frame fails to encode, the result is empty and
// pcm_samples is left untouched.
std::vector<std::string> encode_packages(int compression, int rate, const std::vector<int16_t>& pcm,
                                         long* pcm_samples) {
    auto encoder = vxs::createAudioEncoder(compression, rate);
    std::vector<std::string> packages;
    if (!encoder) return packages;
    const size_t frame = static_cast<size_t>(encoder->getEncoderFrameSize_bytes());
    size_t package_bytes = static_cast<size_t>(rate * 0.16 * 2);
    package_bytes = (package_bytes + frame - 1) / frame * frame;
    std::vector<uint8_t> input(package_bytes);
    // Four extra bytes of output room in case a package encodes to slightly more than its input.
    std::vector<uint8_t> output(package_bytes + 4);
    const size_t total = pcm.size() * 2;
    long fed = 0;
    for (size_t offset = 0; offset < total; offset += package_bytes) {
        const size_t chunk = std::min(package_bytes, total - offset);
        const size_t padded = (chunk + frame - 1) / frame * frame;
        std::memcpy(input.data(), reinterpret_cast<const uint8_t*>(pcm.data()) + offset, chunk);
        std::memset(input.data() + chunk, 0, padded - chunk);
        const int written = encoder->encodeSamples(input.data(), static_cast<int>(padded),
                                                   output.data(), static_cast<int>(output.size()));
        if (written <= 0) return {};
        packages.emplace_back(reinterpret_cast<const char*>(output.data()),
                              static_cast<size_t>(written));
        // Counts padded samples, so fed can exceed the input. For example, 100 samples with a
        // 640-byte frame count as 320.
        fed += static_cast<long>(padded / 2);
    }
    if (pcm_samples) *pcm_samples = fed;
    return packages;
}

std::string marked_gzip(const std::string& text) {
    z_stream stream{};
    // A windowBits value of 31 (15 plus 16) makes zlib write a gzip wrapper, not a zlib one.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    // The buffer is at least deflateBound in size, so a single deflate call with Z_FINISH
    // completes the stream.
    std::string out(deflateBound(&stream, text.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    // Replaces the two standard gzip magic bytes with the service's own marker.
    out[0] = 0x75;
    out[1] = 0x7B;
    return out;
}

std::string packet(uint8_t type, const std::string& payload) {
    // The little-endian length counts the type byte plus the payload. For example, an empty
    // payload gives a 5-byte packet with length 1.
    const uint32_t length = static_cast<uint32_t>(payload.size() + 1);
    std::string out;
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((length >> shift) & 0xFF));
    out.push_back(static_cast<char>(type));
    return out + payload;
}

std::string chunk_params_json(const std::string& sn, int rate) {
    std::ostringstream json;
    // The sn and rate are inserted without JSON escaping, so sn must not contain quotes or
    // backslashes.
    json << "{\"key\":\"test-key\",\"cuid\":\"test-device\",\"pfm\":\"Linux&1\",\"ver\":\"Core_3.0."
            "0\","
         << "\"pid\":1536,\"smr\":" << rate << ",\"sn\":\"" << sn << "\",\"fun\":262145}";
    return json.str();
}

std::vector<std::string> utterance_packets(const std::string& sn, int rate,
                                           const std::vector<std::string>& audio) {
    std::vector<std::string> packets;
    packets.push_back(packet(0, marked_gzip(chunk_params_json(sn, rate))));
    for (const std::string& package : audio) packets.push_back(packet(1, package));
    packets.push_back(packet(3, ""));
    return packets;
}

// Stops at a zero length or at a record that runs past the end of the data, and returns whatever
// is left over in trailing. Keep-alives are counted but are not returned as records.
std::vector<DownloadRecord> parse_records(const std::string& bytes, std::string* trailing,
                                          int* keep_alives) {
    std::vector<DownloadRecord> records;
    if (keep_alives) *keep_alives = 0;
    size_t at = 0;
    while (bytes.size() - at >= 5) {
        const uint32_t length = le32(bytes.data() + at);
        if (length == 0 || bytes.size() - at - 4 < length) break;
        if (is_keep_alive(bytes, at)) {
            if (keep_alives) ++*keep_alives;
            at += 5;
            continue;
        }
        DownloadRecord record;
        record.type = static_cast<uint8_t>(bytes[at + 4]);
        record.payload = bytes.substr(at + 5, length - 1);
        records.push_back(record);
        at += 4 + length;
    }
    if (trailing) *trailing = bytes.substr(at);
    return records;
}

// Opens the download on its own thread first, then streams the upload on the calling thread, using
// one shared start time for every timestamp. The join must come before reading the download state.
// Times are then matched to records by index, since neither list includes keep-alives.
ChunkedOutcome run_chunked(const ChunkedRequest& request) {
    ChunkedOutcome outcome;
    const Clock::time_point start = Clock::now();
    DownloadState download;
    download.start = start;
    std::thread download_thread([&] {
        CURL* curl = curl_easy_init();
        CurlHeaders headers;
        for (const std::string& line : request.headers) headers.add(line);
        const std::string url = request.base_url + "/down?sn=" + request.sn;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        set_tls(curl, request.ca_pem, request.source_address);
        // The download is a POST with a one-byte body.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "1");
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 1L);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_download);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &download);
        outcome.download_curl_code = curl_easy_perform(curl);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &outcome.download_status);
        curl_easy_cleanup(curl);
    });

    UploadState upload;
    upload.start = start;
    upload.packets = &request.packets;
    upload.pace = request.pace;
    upload.next_due = start;
    CURL* curl = curl_easy_init();
    CurlHeaders headers;
    for (const std::string& line : request.headers) headers.add(line);
    // The body length is not known in advance, because the read callback streams packets, so the
    // upload is chunked.
    headers.add("Transfer-Encoding: chunked");
    // Declared by the library's uploads too, although the stream is not one
    // gzip member: the service must take the bytes as they come.
    headers.add("Content-Encoding: gzip");
    // An empty Expect header stops libcurl from waiting for a 100 Continue before sending the
    // body.
    headers.add("Expect:");
    const std::string url = request.base_url + "/up?sn=" + request.sn;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    set_tls(curl, request.ca_pem, request.source_address);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, &on_upload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &append_to_string);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &outcome.upload_body);
    // The upload's curl code is not kept; only its HTTP status and body are.
    curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &outcome.upload_status);
    curl_easy_cleanup(curl);
    download_thread.join();

    outcome.finish_sent_ms = upload.finish_sent_ms;
    outcome.records = parse_records(download.bytes, &outcome.trailing, &outcome.keep_alives);
    for (size_t i = 0; i < outcome.records.size() && i < download.record_times.size(); ++i) {
        outcome.records[i].at_ms = download.record_times[i];
        if (outcome.records[i].type == 0xF3) outcome.end_record_ms = download.record_times[i];
    }
    return outcome;
}

HttpAnswer post(const std::string& url, const std::string& ca_pem, const std::string& body,
                const std::vector<std::string>& headers, long timeout_seconds,
                const std::string& source_address) {
    HttpAnswer answer;
    CURL* curl = curl_easy_init();
    CurlHeaders list;
    for (const std::string& line : headers) list.add(line);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    set_tls(curl, ca_pem, source_address);
    // Overrides the 90 s limit set in set_tls.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_seconds);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &append_to_string);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    answer.curl_code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_easy_cleanup(curl);
    return answer;
}

std::string multipart_body(const std::string& document_text, const std::string& audio) {
    const std::string boundary = "--VX**VR++LIB";
    // Each part starts after a CRLF and a boundary line: first the gzip-marked document, then the
    // raw audio, then the closing boundary.
    return "\r\n--" + boundary + "\r\n" + marked_gzip(document_text) + "\r\n--" + boundary +
           "\r\n" + audio + "\r\n--" + boundary + "--\r\n";
}

std::string single_document_json(int idx, const std::string& glb, const std::string& ptc,
                                 const std::string& token) {
    std::ostringstream json;
    json << "{";
    // Only idx 1 and -1 carry the device, platform and version members. All values are written
    // without JSON escaping, and the token member appears only when a token is given.
    if (idx == 1 || idx == -1)
        json << "\"uid\":\"test-device\",\"pfm\":\"Linux&1\",\"ver\":\"Core_3.0.0\",";
    json << "\"idx\":\"" << idx << "\",\"pdt\":\"1536\",\"glb\":\"" << glb
         << "\",\"enc\":\"utf-8\",\"rtn\":\"json\","
         << "\"ptc\":\"" << ptc << "\",";
    if (!token.empty()) json << "\"tok\":\"" << token << "\",";
    json << "\"fun\":\"262145\"}";
    return json.str();
}

namespace {

// Follows the dot-separated member names one by one. A null root, which is what a failed parse
// gives, or any missing name yields null.
const cJSON* walk(const cJSON* root, const std::string& dotted) {
    std::istringstream names(dotted);
    std::string name;
    const cJSON* item = root;
    while (item && std::getline(names, name, '.'))
        item = cJSON_GetObjectItemCaseSensitive(item, name.c_str());
    return item;
}

}  // namespace

std::string first_word(const std::string& json, const char* object, const char* array) {
    cJSON* root = cJSON_Parse(json.c_str());
    const cJSON* words = walk(root, std::string(object) + "." + array);
    const cJSON* first = cJSON_IsArray(words) ? cJSON_GetArrayItem(words, 0) : nullptr;
    std::string text = cJSON_IsString(first) ? first->valuestring : "";
    cJSON_Delete(root);
    return text;
}

// Returns -99999 if the JSON does not parse, the path is missing, or the value is not a number.
double number_at(const std::string& json, const std::string& dotted) {
    cJSON* root = cJSON_Parse(json.c_str());
    const cJSON* item = walk(root, dotted);
    const double value = cJSON_IsNumber(item) ? item->valuedouble : -99999;
    cJSON_Delete(root);
    return value;
}

// One decoder is built on the first call and kept for later calls; the mutex serializes every use
// of it. If building fails, the call returns "<no decoder>" and the next call tries again. The
// model paths are fixed.
std::string recognize_directly(const std::vector<int16_t>& pcm16k) {
    static std::mutex mutex;
    static ps_decoder_t* decoder = nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    if (!decoder) {
        const std::string model = "/usr/share/pocketsphinx/model/en-us";
        cmd_ln_t* config =
            cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", (model + "/en-us").c_str(), "-lm",
                        (model + "/en-us.lm.bin").c_str(), "-dict",
                        (model + "/cmudict-en-us.dict").c_str(), "-logfn", "/dev/null", nullptr);
        decoder = ps_init(config);
        cmd_ln_free_r(config);
        if (!decoder) return "<no decoder>";
    }
    // The whole utterance in one call, as the service's final pass does:
    // normalised with its own mean, whatever the decoder heard before.
    ps_start_utt(decoder);
    ps_process_raw(decoder, pcm16k.data(), pcm16k.size(), FALSE, TRUE);
    ps_end_utt(decoder);
    int32 score = 0;
    const char* hypothesis = ps_get_hyp(decoder, &score);
    // Gives an empty string when the decoder has no hypothesis.
    return hypothesis ? hypothesis : "";
}

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    std::string word;
    while (in >> word) out.push_back(word);
    return out;
}

// Word-level edit distance. d[i][j] is the fewest insertions, deletions and substitutions that
// turn the first i reference words into the first j hypothesis words. For example, "go forward ten
// meters" against "go forward meters" gives 1.
int word_errors(const std::string& reference, const std::string& hypothesis) {
    const std::vector<std::string> a = words(reference), b = words(hypothesis);
    std::vector<std::vector<int>> d(a.size() + 1, std::vector<int>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = static_cast<int>(i);
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = static_cast<int>(j);
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        }
    }
    return d[a.size()][b.size()];
}

namespace {

// The text between "<s> " and " </s>" of each line of a transcript file.
std::vector<std::string> transcripts(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
        const size_t open = line.find("<s>");
        const size_t close = line.find("</s>");
        if (open == std::string::npos || close == std::string::npos) continue;
        std::string text = line.substr(open + 3, close - open - 3);
        // A transcript of whitespace only is stored as an empty string.
        out.push_back(words(text).empty() ? "" : text);
    }
    return out;
}

}  // namespace

// The goforward recording, then up to five librivox files with fixed ids and up to five cards
// named 001.wav onward. Each file is paired by position with the transcript line of the same
// index.
std::vector<TranscribedUtterance> transcribed_utterances() {
    const std::string data = kTestData;
    std::vector<TranscribedUtterance> list = {{data + "/goforward.raw", "go forward ten meters"}};
    const std::vector<std::string> librivox = transcripts(data + "/librivox/transcription");
    const char* ids[] = {"0870", "0880", "0890", "0920", "0930"};
    for (size_t i = 0; i < librivox.size() && i < 5; ++i) {
        list.push_back({data + "/librivox/sense_and_sensibility_01_austen_64kb-" + ids[i] + ".wav",
                        librivox[i]});
    }
    const std::vector<std::string> cards = transcripts(data + "/cards/cards.transcription");
    for (size_t i = 0; i < cards.size() && i < 5; ++i)
        list.push_back({data + "/cards/00" + std::to_string(i + 1) + ".wav", cards[i]});
    return list;
}

}  // namespace refclient
