// SPDX-License-Identifier: Apache-2.0
#include "marked_document.h"

#include <zlib.h>

#include <cstdlib>

namespace vxs {
namespace refservice {

bool inflate_marked_document(const uint8_t* data, size_t size, std::string* text,
                             std::string* error) {
    // 18 bytes is the smallest gzip member: a 10-byte header and an 8-byte trailer. Only the two
    // marker bytes are checked here; zlib checks the rest.
    if (size < 18 || data[0] != 0x75 || data[1] != 0x7B) {
        *error = "document is not a marked gzip member";
        return false;
    }
    // Works on a copy so the caller's buffer keeps its marked bytes. Putting 1F 8B back turns it
    // into a plain gzip member.
    std::string member(reinterpret_cast<const char*>(data), size);
    member[0] = static_cast<char>(0x1F);
    member[1] = static_cast<char>(0x8B);

    z_stream stream{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer rather than a zlib
    // wrapper.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
        *error = "inflate init failed";
        return false;
    }
    stream.next_in = reinterpret_cast<Bytef*>(&member[0]);
    stream.avail_in = static_cast<uInt>(member.size());
    text->clear();
    char chunk[16384];
    int status = Z_OK;
    // Inflates 16 KiB at a time and checks the size after each append, so at most one chunk beyond
    // kMaxDocumentBytes is ever held.
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof(chunk);
        status = inflate(&stream, Z_NO_FLUSH);
        // Data errors end the loop with a status other than Z_STREAM_END, which is reported below
        // as an incomplete member.
        if (status != Z_OK && status != Z_STREAM_END) break;
        text->append(chunk, sizeof(chunk) - stream.avail_out);
        if (text->size() > kMaxDocumentBytes) {
            inflateEnd(&stream);
            *error = "document larger than " + std::to_string(kMaxDocumentBytes) + " bytes";
            return false;
        }
        // All input used, room left in the output and no stream end means the member was cut
        // short. The loop stops instead of calling inflate again with nothing to give it.
        if (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) break;
    }
    const bool complete = status == Z_STREAM_END;
    // Input left over after the stream end, such as a second concatenated member, is rejected.
    const bool trailing = stream.avail_in != 0;
    inflateEnd(&stream);
    if (!complete) {
        *error = "document is not a complete gzip member";
        return false;
    }
    if (trailing) {
        *error = "bytes after the gzip member";
        return false;
    }
    return true;
}

bool read_marked_document(const uint8_t* data, size_t size, JsonDocument* document,
                          std::string* text, std::string* error) {
    if (!inflate_marked_document(data, size, text, error)) return false;
    // Parses exactly the inflated bytes, so the text needs no terminating NUL.
    cJSON* root = cJSON_ParseWithLength(text->data(), text->size());
    if (!root || !cJSON_IsObject(root)) {
        // Frees a root that is not an object. For a failed parse root is null, which cJSON_Delete
        // accepts.
        cJSON_Delete(root);
        *error = "document is not a JSON object";
        return false;
    }
    *document = JsonDocument(root);
    return true;
}

std::string print_compact(const cJSON* item) {
    if (!item) return std::string();
    char* printed = cJSON_PrintUnformatted(item);
    // Returns "" when cJSON cannot print the item.
    if (!printed) return std::string();
    std::string text(printed);
    cJSON_free(printed);
    return text;
}

}  // namespace refservice
}  // namespace vxs
