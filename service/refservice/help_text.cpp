// SPDX-License-Identifier: Apache-2.0
#include "ref_service.h"

namespace vxs {
namespace refservice {

// Returns a fixed raw string literal; nothing in it is computed from the option parsing or the
// fault tables. A changed option, default or fault item name must therefore be edited here by
// hand, and the fault names listed must stay those that parse_fault_plan accepts. The literal uses
// the plain R"( delimiter, so added text must never contain a closing parenthesis directly
// followed by a double quote, which would end the string early. The text starts at "Usage:" and
// ends with a newline.
std::string help_text() {
    return R"(Usage: vxs-refservice [options]

A reference recognition service for the speech SDK, for development, tests,
demonstrations and benchmarks on one machine. It serves, over HTTPS:

  POST <base>/up?sn=SN     chunked protocol, upload: type/length/value
                           packets (parameters, audio, real-time data,
                           finish or cancel)
  POST <base>/down?sn=SN   chunked protocol, download: result records
                           (0xF0 partial, 0xF1 final, 0xF3 end)
  POST <base>              single-request protocol: one multipart body per
                           audio package (boundary "--VX**VR++LIB")
  POST /oauth/2.0/token    access tokens (client-credentials grant)

<base> is any path, so the SDK's default URLs ending in "/v2" and
"/echo.fcgi" work when their host is pointed here. Audio may be PCM,
BroadVoice32, AMR-NB or AMR-WB at 8000 or 16000 Hz (8 kHz is resampled to
16 kHz). Speech is recognised by pocketsphinx with its US-English model for
every product id ("pid"/"pdt"): other languages get English words.

Options:
  --listen ADDR:PORT     listen here (repeatable; IPv6 as [::1]:PORT; port 0
                         picks a free port). Default: 127.0.0.1:8443 and
                         [::1]:8443
  --cert FILE --key FILE serve this certificate and private key (PEM)
  --tls-dir DIR          without --cert/--key: make a throw-away CA and a
                         certificate for localhost, 127.0.0.1 and ::1, and
                         write the CA as DIR/ca.pem for clients to trust
  --client-id ID --client-secret SECRET
                         the one client the token endpoint accepts; without
                         them any non-empty id and secret get a token
  --require-token        single requests must carry a token ("tok") issued
                         by this service; others are answered with HTTP 401
  --model DIR            pocketsphinx model folder holding en-us/,
                         en-us.lm.bin and cmudict-en-us.dict
                         (default /usr/share/pocketsphinx/model/en-us)
  --log FILE             append every utterance's events as JSON lines: the
                         parameter document, packet types and sizes, audio
                         format, samples decoded, records and answers sent
                         (with times in ms since the utterance began). The
                         file is created readable by its owner only; keys
                         and tokens appear masked (first 4 characters)
  --fault PLAN           inject faults into every utterance (see below)
  --help                 this text

Limits (a shared service stays bounded whatever its clients send):
  --max-decoders N       pocketsphinx decoders at once, about 90 MB each
                         (default twice the processor count, 2 to 16)
  --max-decoders-per-client N
                         decoders one client address may hold at once, so
                         that one flood leaves some for the others (default
                         the decoders less a quarter, at least one less)
  --decoder-wait-ms N    how long a request waits for a decoder when all are
                         in use; then HTTP 503 with an error record
                         (default 10000). Waiting requests get the decoders
                         given back fairly: first those of the client
                         address that holds the fewest
  --max-audio-seconds N  longest utterance recognised (default 300)
  --no-final-pass        final results from the streaming pass only; by
                         default a second pass over the whole utterance gives
                         the final result (more accurate, and the same
                         whatever came before)
  --final-pass-decoders N
                         decoders kept for that pass (default 2)
  --final-pass-budget-ms N
                         the longest that pass may delay a final result, as
                         foreseen from the streaming pass; past it (a long
                         utterance, a busy machine) the streaming result is
                         final (default 10000)
  --max-body-bytes N     token and single-request bodies; HTTP 413 past it
                         (default 4194304)
  --max-upload-bytes N   one chunked upload; HTTP 413 and an error record
                         past it (default 16777216)
  --max-utterances N     utterances open at once; HTTP 503 past it
                         (default 1000)
  --max-connections N    connections served at once per address, each on
                         its own thread; more wait their turn (default 256)
  --read-timeout N       seconds a connection may send nothing before it is
                         closed (default 10)
  --peer-wait-ms N       how long a download waits for its upload
                         (default 10000)
  --token-lifetime N     seconds an issued token is valid ("expires_in";
                         default 2592000)
  --log-utterances N     utterances whose events are kept in memory
                         (default 1000)
  --log-utterance-bytes N
                         events kept and written per utterance; past it one
                         "log_truncated" event (default 65536)

Fault plans are comma-separated items. Per utterance, a plan can also be
given in a request header "X-Vxs-Fault: PLAN" or as a path segment
"/fault:PLAN" anywhere in the base path (https://HOST:PORT/fault:drop/v2).
  up_status=N       answer the upload with HTTP status N
  down_status=N     answer the download with HTTP status N
  status=N          answer single requests with HTTP status N
  partial_err_no=N  the first partial result carries "err_no" N
  final_err_no=N    the final result carries "err_no" N
  final_delay_ms=N  wait N ms before the final result
  stall_ms=N        send nothing for N ms after the first download record
  no_end            close the download body without the end record
  drop              drop the download connection after its first record
  bad_json          the final result is not valid JSON
  bad_length        the final record announces more bytes than it holds

When ready it prints "listening on https://ADDR:PORT" for each address (and
only then writes DIR/ca.pem). SIGINT or SIGTERM end it within 2 seconds.
)";
}

}  // namespace refservice
}  // namespace vxs
