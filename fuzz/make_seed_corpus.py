#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/: a
# handful of small valid inputs shaped like the test fixtures (records,
# answers, model files, uploads). Run it again after changing an input format;
# the files are kept in the repository.
import gzip
import os
import shutil
import struct

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)
corpus = os.path.join(here, "corpus")


def write(target, seeds):
    folder = os.path.join(corpus, target)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for i, seed in enumerate(seeds):
        if isinstance(seed, str):
            seed = seed.encode("utf-8")
        with open(os.path.join(folder, "seed-%02d" % i), "wb") as f:
            f.write(seed)


def record(kind, payload=b""):
    if isinstance(payload, str):
        payload = payload.encode("utf-8")
    return struct.pack("<I", len(payload) + 1) + bytes([kind]) + payload


def chunk_json(err_no, word):
    return '{"err_no":%d,"result":{"word":["%s"]}}' % (err_no, word)


def search_answer(idx, res_type, text, err_no=0):
    return ('{"result":{"err_no":%d,"idx":%d,"res_type":%d},"content":{"item":["%s"]}}'
            % (err_no, idx, res_type, text))


def input_answer(idx, res_type, content):
    return ('{"idxs":[{"result":{"err_no":0,"idx":%d,"res_type":%d},"content":%s}]}'
            % (idx, res_type, content))


def marked_gzip(text):
    data = bytearray(gzip.compress(text.encode("utf-8"), mtime=0))
    data[0:2] = b"\x75\x7b"
    return bytes(data)


def network_file(widths, fill=0.25):
    count = sum(widths[i + 1] * (widths[i] + 1) for i in range(len(widths) - 1))
    head = ("VXS DNN VAD network\n%s\n%d\n" % (" ".join(map(str, widths)), count)).encode()
    body = struct.pack("<%di" % (len(widths) + 1), len(widths), *widths)
    return head + body + struct.pack("<%df" % count, *([fill] * count))


def cmvn_file(mean, rev):
    text = "vec 26\n" + "".join("%g\n" % mean for _ in range(26))
    return text + "vec 26\n" + "".join("%g\n" % rev for _ in range(26))


def inverted(text):
    return bytes((~b) & 0xFF for b in text.encode("utf-8"))


def fdp_string(text):
    # FuzzedDataProvider::ConsumeRandomLengthString: "\\" escapes itself, a
    # backslash before anything else ends the string.
    return text.replace("\\", "\\\\") + "\\ "


def tlv(kind, payload=b""):
    return record(kind, payload)


records = [
    record(0xF0, chunk_json(0, "hello")) + record(0xF1, chunk_json(0, "hello world")) + record(0xF3),
    record(0xF0, chunk_json(-3002, "")) + record(0xF3),
    record(0xF2, b"\x00\x01\x02") + record(0xF5, b"nlu") + record(0xF9, b"vp") + record(0xF3),
    record(0xF1, chunk_json(0, "partial")) + b"\x10\x00",
]
write("download_record_fuzz", records)
write("chunk_answer_fuzz", [
    record(0xF0, chunk_json(0, "hello")),
    record(0xF1, chunk_json(0, "hello world")),
    record(0xF1, chunk_json(-3005, "")),
    record(0xF2, b"\x01\x02\x03"),
    record(0xF3),
])
write("search_answer_fuzz", [
    b"\x00" + search_answer(2, 3, "x").encode(),
    b"\x00" + search_answer(-1, 5, "y").encode(),
    b"\x01" + search_answer(1, 1, "partial").encode(),
    b"\x02" + search_answer(2, 3, "talk").encode(),
    b"\x00" + search_answer(2, 3, "", -3002).encode(),
])
write("input_answer_fuzz", [
    input_answer(3, 3, '[[{"to":0.9},{"two":0.1}],[],[{"day":1}]]'),
    input_answer(3, 1, "[]"),
    '{"idxs":[]}',
    search_answer(3, 3, "fallback"),
])
write("token_answer_fuzz", [
    b"\x00" + b'{"access_token":"24.abc.2592000","expires_in":2592000}',
    b"\x02" + b'{"error":"invalid_client","error_description":"unknown client id"}',
    b"\x04" + b'{"unexpected":1}',
    b"\x00" + b"not json",
])
write("vad_network_file_fuzz", [
    network_file([2, 9]),
    network_file([26, 4, 9]),
    network_file([52, 8, 4, 9], 0.0),
])
write("cmvn_file_fuzz", [
    cmvn_file(0, 1),
    cmvn_file(1.5, 0.5),
    "comment\n\n" + cmvn_file(-2, 3).replace("\n", " \r\n"),
])
write("wakeup_words_fuzz", [
    inverted("hello robot,hi robot\r\n"),
    inverted("one\r\ntwo\r\n"),
    inverted("single\r\n") + b"\xff" + inverted("after zero"),
])
grammar = ('{"grammar":"<_wakeup> = x;\\n<song> = x;","rules":{"music.play":'
           '[{"origin":"play <song>","groups":["name"]}]}}')
slots = '{"song":["a","b.c"]}'
result = '{"results_recognition":["hello robot play a"],"origin_result":{}}'
write("grammar_file_fuzz", [
    fdp_string(grammar) + fdp_string(inverted("hello robot\r\n").decode("latin-1"))
    + fdp_string(slots) + result + "\x00",
    fdp_string(grammar) + fdp_string("") + fdp_string(slots) + result + "\x01",
    fdp_string("%7B%22grammar%22%3A%22%3Ca%3E%20%3D%20b%3B%22%7D") + fdp_string("")
    + fdp_string("") + result + "\x02",
])
write("url_pinning_fuzz", [
    "https://vop.example.com/server_api\nhttps://192.0.2.7/server_api",
    "https://vop.example.com:8443/a?b#c\nhttps://[2001:db8::1]:8443/a?b#c",
    "http://[::1]:80/\nhttp://127.0.0.1/",
    "https://example.com",
])
write("message_conversion_fuzz", [
    b"asr.start\\ \x01asr_param_key_sample_rate\\ \x00\x01\x3e\x80\x00\x00",
    b"asr.config\\ \x01vxs.param.data_chunk\\ \x07\x03abcdef\\ \x00",
    b"m\\ \x00key\\ \x04\x00text\\ \x00\x01",
])
params = marked_gzip('{"key":"test-key","cuid":"test-device","pfm":"Linux&1",'
                     '"ver":"Core_3.0.0","pid":1536,"smr":16000,"sn":"sn-1","fun":262145}')
write("tlv_stream_fuzz", [
    b"\x07\x00" + tlv(0, params) + tlv(1, b"\x00" * 40) + tlv(3),
    b"\x00\x00" + tlv(0, params) + tlv(4),
    b"\x3f\x01" + tlv(2, b"third") + tlv(5, b"rt") + tlv(3),
])
boundary = b"--VX**VR++LIB"


def multipart(document, audio):
    return (b"\r\n--" + boundary + b"\r\n" + marked_gzip(document) + b"\r\n--" + boundary
            + b"\r\n" + audio + b"\r\n--" + boundary + b"--\r\n")


def single_document(idx, glb, ptc, token=""):
    text = ""
    if idx in (1, -1):
        text += '"uid":"test-device","pfm":"Linux&1","ver":"Core_3.0.0",'
    text += ('"idx":"%d","pdt":"1536","glb":"%s","enc":"utf-8","rtn":"json","ptc":"%s",'
             % (idx, glb, ptc))
    if token:
        text += '"tok":"%s",' % token
    return "{" + text + '"fun":"262145"}'


write("multipart_fuzz", [
    multipart(single_document(1, "g-1", "1"), b"\x00" * 64),
    multipart(single_document(-2, "g-1", "1", "tok-1"), b""),
    multipart(single_document(2, "g-2", "301"), b"\x04\x00\x00\x00" + b"\x11" * 20),
])
write("marked_document_fuzz", [
    marked_gzip('{"idx":"1","glb":"g","pdt":"1536","ptc":"1"}'),
    marked_gzip("[]"),
    params,
])
bits = open(os.path.join(root, "tests", "data", "bv32", "goforward.bit"), "rb").read()
write("bv32_decoder_fuzz", [
    b"\x00" + bits[:200],
    b"\x55" + bits[200:400],
    b"\x00" + open(os.path.join(root, "tests", "data", "bv32", "silence.bit"), "rb").read()[:100],
])
write("codec_header_fuzz", [
    b"\x00" + b"\x04\x00\x00\x00" + bits[:200],
    b"\x00" + b"\x05\x00\x00\x00" + b"\x10\x00" * 160,
    b"\x01" + b"\x00" * 320,
    b"\x03" + bits[:100],
])
