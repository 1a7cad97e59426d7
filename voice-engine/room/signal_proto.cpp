/*
 * Translates signal messages to and from the protobuf wire format by hand. For a response, a
 * `Reader` cuts the bytes into fields, `read_one` picks the message by its field number, and the
 * `read_...` functions fill the records, going through `read_message` for each nested level. For a
 * request, the body goes into one `Writer`, which a second one wraps under the request's field
 * number. Errors travel up as texts, where an empty text means success, and a field with an
 * unknown number or an unexpected wire type is skipped.
 */
#include "room/signal_proto.hpp"

#include <bit>

namespace room::proto {

// ---- writer

void Writer::raw_varint(uint64_t value) {
  // Seven bits go out per byte, lowest first, with the top bit set on all but the last. 300
  // becomes 0xAC 0x02: its low seven bits are 0x2C, plus 0x80, and 300 >> 7 is 2. Zero still
  // writes one byte.
  while (value >= 0x80) {
    out_.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out_.push_back(static_cast<char>(value));
}

void Writer::varint(uint32_t field, uint64_t value) {
  // The key is the field number above a three-bit wire type, here 0 for a varint: field 3 gives
  // 0x18. A zero value is written too; leaving out defaults is up to the caller.
  raw_varint(static_cast<uint64_t>(field) << 3);
  raw_varint(value);
}

void Writer::bytes(uint32_t field, std::string_view value) {
  // Wire type 2 is followed by a length: field 1 with "abc" gives 0x0A, 0x03 and the three
  // letters. Strings and nested messages look the same on the wire.
  raw_varint((static_cast<uint64_t>(field) << 3) | 2);
  raw_varint(value.size());
  out_.append(value);
}

void Writer::fixed32(uint32_t field, uint32_t value) {
  raw_varint((static_cast<uint64_t>(field) << 3) | 5);
  // Lowest byte first whatever the machine's own order: 0x01020304 goes out as 04 03 02 01.
  for (int i = 0; i < 4; ++i) {
    out_.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  }
}

namespace {

// ---- reader

struct Field {
  uint32_t number = 0;
  uint32_t wire = 0;
  uint64_t number_value = 0; // varint, fixed32, fixed64
  // A view into the input, valid only while the input is; `text` makes the copy that outlives it.
  std::string_view bytes;    // length-delimited
};

// Takes fields off the front of the data. `next` returns false both at the end and on an error, so
// a caller must look at `error` after its loop. The first error sticks, and no more fields are
// read after it.
class Reader {
public:
  explicit Reader(std::string_view data) : data_(data) {}

  // False at the end; an error is kept in `error`.
  bool next(Field &field) {
    if (data_.empty() || !error.empty()) {
      return false;
    }
    uint64_t key = 0;
    if (!read_varint(key)) {
      return false;
    }
    // Cleared so that a value or view of the field before can't show through in this one.
    field = Field{};
    field.number = static_cast<uint32_t>(key >> 3);
    field.wire = static_cast<uint32_t>(key & 7);
    // Tested on the 64-bit key, since the cast to 32 bits above could cut a huge number down to
    // one that looks valid. 0x1fffffff is the largest field number protobuf allows. A key of 0x12
    // gives number 2 and wire type 2.
    if (field.number == 0 || (key >> 3) > 0x1fffffff) {
      return fail("bad field number");
    }
    switch (field.wire) {
    case 0:
      return read_varint(field.number_value);
    case 1:
      return read_fixed(8, field.number_value);
    case 2: {
      uint64_t length = 0;
      if (!read_varint(length)) {
        return false;
      }
      // Compared before the length is narrowed to `size_t`, and before `substr`, which would
      // quietly shorten a view that runs past the end.
      if (length > data_.size()) {
        return fail("truncated field");
      }
      field.bytes = data_.substr(0, static_cast<std::size_t>(length));
      data_.remove_prefix(static_cast<std::size_t>(length));
      return true;
    }
    case 5:
      return read_fixed(4, field.number_value);
    // Wire types 3 and 4, protobuf's old groups, end up here as well, so a message holding one
    // fails as a whole.
    default:
      return fail("unsupported wire type");
    }
  }

  std::string error;

private:
  bool fail(const char *what) {
    error = what;
    return false;
  }

  bool read_varint(uint64_t &value) {
    value = 0;
    // Allows ten bytes, at shifts 0 to 63, which is what 64 bits need; of the tenth only the
    // lowest bit still fits. A tenth byte that asks for another one is an error. 0xAC 0x02 reads
    // back as 0x2C + (2 << 7) = 300.
    for (int shift = 0; shift < 64; shift += 7) {
      if (data_.empty()) {
        return fail("truncated varint");
      }
      const auto byte = static_cast<uint8_t>(data_.front());
      data_.remove_prefix(1);
      value |= static_cast<uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) {
        return true;
      }
    }
    return fail("varint too long");
  }

  bool read_fixed(std::size_t size, uint64_t &value) {
    if (data_.size() < size) {
      return fail("truncated fixed field");
    }
    value = 0;
    for (std::size_t i = 0; i < size; ++i) {
      // Assembles the bytes lowest first, so the result doesn't depend on the machine's byte
      // order. `size` may be at most 8, or the shift would pass the width of the value.
      value |= static_cast<uint64_t>(static_cast<uint8_t>(data_[i])) << (8 * i);
    }
    data_.remove_prefix(size);
    return true;
  }

  std::string_view data_;
};

using Result = std::string; // empty: success

// Reads a message's fields into `out` with `on_field`; nested reads go one level deeper.
template <typename OnField>
Result read_message(std::string_view data, int depth, OnField on_field) {
  // Bounds the recursion on nested input. A join holding a participant holding a track is read at
  // depths 1, 2 and 3, so `max_depth` must be at least 3 for the messages handled here.
  if (depth > max_depth) {
    return "messages nested too deep";
  }
  Reader reader(data);
  Field field;
  while (reader.next(field)) {
    // The first error from `on_field` stops the reading. The callback must hand the depth it
    // receives, already one higher, to any nested read, or the limit wouldn't count that level.
    if (Result inner = on_field(field, depth + 1); !inner.empty()) {
      return inner;
    }
  }
  // Empty after a clean end, which is the success value; otherwise it says why the loop stopped
  // early.
  return reader.error;
}

std::string text(const Field &field) { return std::string(field.bytes); }
bool is_bytes(const Field &field) { return field.wire == 2; }
bool is_number(const Field &field) { return field.wire == 0; }
// Keeps the low 32 bits. Protobuf sends a negative int32 as a ten-byte varint extended to 64 bits,
// so -1 arrives as 2^64 - 1 and comes out as -1 again.
int32_t int32_of(const Field &field) { return static_cast<int32_t>(field.number_value); }

// The sources in field 9 may come one number per field or packed together in one byte string; both
// forms append to the same list, so a mix of them works too.
Result read_permission(std::string_view data, int depth, ParticipantPermission &out) {
  return read_message(data, depth, [&](const Field &f, int) -> Result {
    if (f.number == 1 && is_number(f)) {
      out.can_subscribe = f.number_value != 0;
    } else if (f.number == 2 && is_number(f)) {
      out.can_publish = f.number_value != 0;
    } else if (f.number == 3 && is_number(f)) {
      out.can_publish_data = f.number_value != 0;
    } else if (f.number == 9 && is_number(f)) {
      out.can_publish_sources.push_back(int32_of(f));
    } else if (f.number == 9 && is_bytes(f)) {
      // Packed repeated enum.
      std::string_view rest = f.bytes;
      // Each round takes one varint off the front: the bytes 01 02 give the sources 1 and 2.
      while (!rest.empty()) {
        uint64_t value = 0;
        int shift = 0;
        bool done = false;
        while (!rest.empty() && shift < 64) {
          const auto byte = static_cast<uint8_t>(rest.front());
          rest.remove_prefix(1);
          value |= static_cast<uint64_t>(byte & 0x7f) << shift;
          shift += 7;
          if ((byte & 0x80) == 0) {
            done = true;
            break;
          }
        }
        // Reached when the bytes end in the middle of a number, or when a number takes more than
        // ten bytes.
        if (!done) {
          return "truncated packed field";
        }
        out.can_publish_sources.push_back(static_cast<int32_t>(value));
      }
    }
    return {};
  });
}

// Each test pairs a field number with its wire type, so a known number in an unexpected form is
// skipped like an unknown one. Fields that don't come keep what `out` held, and of a repeated one
// the last counts.
Result read_track(std::string_view data, int depth, TrackInfo &out) {
  return read_message(data, depth, [&](const Field &f, int) -> Result {
    if (f.number == 1 && is_bytes(f)) {
      out.sid = text(f);
    } else if (f.number == 2 && is_number(f)) {
      out.type = int32_of(f);
    } else if (f.number == 3 && is_bytes(f)) {
      out.name = text(f);
    } else if (f.number == 4 && is_number(f)) {
      out.muted = f.number_value != 0;
    } else if (f.number == 9 && is_number(f)) {
      out.source = int32_of(f);
    } else if (f.number == 11 && is_bytes(f)) {
      out.mime_type = text(f);
    } else if (f.number == 12 && is_bytes(f)) {
      out.mid = text(f);
    }
    return {};
  });
}

Result read_participant(std::string_view data, int depth, ParticipantInfo &out) {
  return read_message(data, depth, [&](const Field &f, int inner) -> Result {
    if (f.number == 1 && is_bytes(f)) {
      out.sid = text(f);
    } else if (f.number == 2 && is_bytes(f)) {
      out.identity = text(f);
    } else if (f.number == 3 && is_number(f)) {
      out.state = int32_of(f);
    } else if (f.number == 4 && is_bytes(f)) {
      // Parsed into a local first, so a track that fails to parse never joins the list.
      TrackInfo track;
      if (Result r = read_track(f.bytes, inner, track); !r.empty()) {
        return r;
      }
      out.tracks.push_back(std::move(track));
    } else if (f.number == 9 && is_bytes(f)) {
      out.name = text(f);
    } else if (f.number == 11 && is_bytes(f)) {
      ParticipantPermission permission;
      if (Result r = read_permission(f.bytes, inner, permission); !r.empty()) {
        return r;
      }
      // A second permission field replaces the first as a whole; the two aren't merged.
      out.permission = std::move(permission);
    }
    return {};
  });
}

Result read_ice_server(std::string_view data, int depth, IceServer &out) {
  return read_message(data, depth, [&](const Field &f, int) -> Result {
    if (f.number == 1 && is_bytes(f)) {
      out.urls.push_back(text(f));
    } else if (f.number == 2 && is_bytes(f)) {
      out.username = text(f);
    } else if (f.number == 3 && is_bytes(f)) {
      out.credential = text(f);
    }
    return {};
  });
}

Result read_description(std::string_view data, int depth, SessionDescription &out) {
  return read_message(data, depth, [&](const Field &f, int inner) -> Result {
    if (f.number == 1 && is_bytes(f)) {
      out.type = text(f);
    } else if (f.number == 2 && is_bytes(f)) {
      out.sdp = text(f);
    } else if (f.number == 3 && is_number(f)) {
      out.id = static_cast<uint32_t>(f.number_value);
    } else if (f.number == 4 && is_bytes(f)) {
      // A protobuf map arrives as one nested message per entry, with the key in field 1 and the
      // value in field 2. A half that is absent counts as an empty text, and a later entry with
      // the same key overwrites the earlier one.
      std::string key;
      std::string value;
      Result r = read_message(f.bytes, inner, [&](const Field &entry, int) -> Result {
        if (entry.number == 1 && is_bytes(entry)) {
          key = text(entry);
        } else if (entry.number == 2 && is_bytes(entry)) {
          value = text(entry);
        }
        return {};
      });
      if (!r.empty()) {
        return r;
      }
      out.mid_to_track_id[key] = value;
    }
    return {};
  });
}

Result read_trickle(std::string_view data, int depth, TrickleRequest &out) {
  return read_message(data, depth, [&](const Field &f, int) -> Result {
    if (f.number == 1 && is_bytes(f)) {
      out.candidate_init = text(f);
    } else if (f.number == 2 && is_number(f)) {
      // Any number other than 1 is taken as the publisher, unknown ones included. The candidate
      // itself stays the text it came as.
      out.target = f.number_value == 1 ? SignalTarget::Subscriber : SignalTarget::Publisher;
    } else if (f.number == 3 && is_number(f)) {
      out.final = f.number_value != 0;
    }
    return {};
  });
}

Result read_join(std::string_view data, int depth, JoinResponse &out) {
  return read_message(data, depth, [&](const Field &f, int inner) -> Result {
    if (f.number == 1 && is_bytes(f)) {
      return read_message(f.bytes, inner, [&](const Field &room, int) -> Result {
        if (room.number == 1 && is_bytes(room)) {
          out.room_sid = text(room);
        } else if (room.number == 2 && is_bytes(room)) {
          out.room_name = text(room);
        }
        return {};
      });
    }
    if (f.number == 2 && is_bytes(f)) {
      return read_participant(f.bytes, inner, out.participant);
    }
    if (f.number == 3 && is_bytes(f)) {
      ParticipantInfo other;
      Result r = read_participant(f.bytes, inner, other);
      // Added even when the read failed; that does no harm, because `wrap` drops the whole join
      // when the returned text isn't empty. The ICE servers below work the same way.
      out.other_participants.push_back(std::move(other));
      return r;
    }
    if (f.number == 5 && is_bytes(f)) {
      IceServer server;
      Result r = read_ice_server(f.bytes, inner, server);
      out.ice_servers.push_back(std::move(server));
      return r;
    }
    if (f.number == 6 && is_number(f)) {
      out.subscriber_primary = f.number_value != 0;
    } else if (f.number == 10 && is_number(f)) {
      out.ping_timeout = int32_of(f);
    } else if (f.number == 11 && is_number(f)) {
      out.ping_interval = int32_of(f);
    }
    return {};
  });
}

Result read_leave(std::string_view data, int depth, LeaveRequest &out) {
  return read_message(data, depth, [&](const Field &f, int) -> Result {
    if (f.number == 1 && is_number(f)) {
      out.can_reconnect = f.number_value != 0;
    } else if (f.number == 2 && is_number(f)) {
      out.reason = int32_of(f);
    } else if (f.number == 3 && is_number(f)) {
      out.action = int32_of(f);
    }
    return {};
  });
}

// Turns a parse result and its record into the response. On an error the partly filled record is
// dropped, so a caller never sees half a message.
template <typename Record>
std::expected<SignalResponse, std::string> wrap(Result result, Record record) {
  if (!result.empty()) {
    return std::unexpected("malformed signal message: " + result);
  }
  return SignalResponse(std::move(record));
}

std::expected<SignalResponse, std::string> read_one(const Field &f, int depth) {
  if (!is_bytes(f)) {
    // Every field this client reads is a message.
    return SignalResponse(Other{f.number});
  }
  // These numbers belong to responses and differ from those `encode_request` writes: a trickle is
  // 4 here but 3 in a request, an offer 3 here but 1 there. Each case parses into a local before
  // it moves the record into `wrap`.
  switch (f.number) {
  case 1: {
    JoinResponse join;
    Result r = read_join(f.bytes, depth, join);
    return wrap(std::move(r), std::move(join));
  }
  case 2: {
    Answer answer;
    Result r = read_description(f.bytes, depth, answer.description);
    return wrap(std::move(r), std::move(answer));
  }
  case 3: {
    Offer offer;
    Result r = read_description(f.bytes, depth, offer.description);
    return wrap(std::move(r), std::move(offer));
  }
  case 4: {
    Trickle trickle;
    Result r = read_trickle(f.bytes, depth, trickle.trickle);
    return wrap(std::move(r), std::move(trickle));
  }
  case 5: {
    ParticipantUpdate update;
    Result r = read_message(f.bytes, depth, [&](const Field &p, int inner) -> Result {
      if (p.number == 1 && is_bytes(p)) {
        ParticipantInfo info;
        Result pr = read_participant(p.bytes, inner, info);
        update.participants.push_back(std::move(info));
        return pr;
      }
      return {};
    });
    return wrap(std::move(r), std::move(update));
  }
  case 6: {
    TrackPublishedResponse published;
    Result r = read_message(f.bytes, depth, [&](const Field &p, int inner) -> Result {
      if (p.number == 1 && is_bytes(p)) {
        published.cid = text(p);
      } else if (p.number == 2 && is_bytes(p)) {
        return read_track(p.bytes, inner, published.track);
      }
      return {};
    });
    return wrap(std::move(r), std::move(published));
  }
  case 8: {
    LeaveRequest leave;
    Result r = read_leave(f.bytes, depth, leave);
    return wrap(std::move(r), leave);
  }
  case 9: {
    Mute mute;
    Result r = read_message(f.bytes, depth, [&](const Field &p, int) -> Result {
      if (p.number == 1 && is_bytes(p)) {
        mute.mute.sid = text(p);
      } else if (p.number == 2 && is_number(p)) {
        mute.mute.muted = p.number_value != 0;
      }
      return {};
    });
    return wrap(std::move(r), std::move(mute));
  }
  case 10: {
    SpeakersChanged changed;
    Result r = read_message(f.bytes, depth, [&](const Field &p, int inner) -> Result {
      if (p.number != 1 || !is_bytes(p)) {
        return {};
      }
      SpeakerInfo speaker;
      Result sr = read_message(p.bytes, inner, [&](const Field &s, int) -> Result {
        if (s.number == 1 && is_bytes(s)) {
          speaker.sid = text(s);
        } else if (s.number == 2 && s.wire == 5) {
          // The level travels as the raw bits of a 32-bit float, so the bits are reinterpreted,
          // not converted: 0x3F000000 is 0.5, whereas a numeric cast would give about a billion.
          speaker.level = std::bit_cast<float>(static_cast<uint32_t>(s.number_value));
        } else if (s.number == 3 && is_number(s)) {
          speaker.active = s.number_value != 0;
        }
        return {};
      });
      changed.speakers.push_back(std::move(speaker));
      return sr;
    });
    return wrap(std::move(r), std::move(changed));
  }
  case 17: {
    TrackUnpublishedResponse unpublished;
    Result r = read_message(f.bytes, depth, [&](const Field &p, int) -> Result {
      if (p.number == 1 && is_bytes(p)) {
        unpublished.track_sid = text(p);
      }
      return {};
    });
    return wrap(std::move(r), std::move(unpublished));
  }
  case 19: {
    ReconnectResponse reconnect;
    Result r = read_message(f.bytes, depth, [&](const Field &p, int inner) -> Result {
      if (p.number == 1 && is_bytes(p)) {
        IceServer server;
        Result ir = read_ice_server(p.bytes, inner, server);
        reconnect.ice_servers.push_back(std::move(server));
        return ir;
      }
      return {};
    });
    return wrap(std::move(r), std::move(reconnect));
  }
  case 20: {
    Pong pong;
    Result r = read_message(f.bytes, depth, [&](const Field &p, int) -> Result {
      if (p.number == 1 && is_number(p)) {
        pong.last_ping_timestamp = static_cast<int64_t>(p.number_value);
      } else if (p.number == 2 && is_number(p)) {
        pong.timestamp = static_cast<int64_t>(p.number_value);
      }
      return {};
    });
    return wrap(std::move(r), pong);
  }
  default:
    // A message this client doesn't know is still a valid response, so a newer kind from the
    // server doesn't end the connection.
    return SignalResponse(Other{f.number});
  }
}

void write_description(Writer &w, const SessionDescription &d) {
  w.bytes(1, d.type);
  w.bytes(2, d.sdp);
  // A zero id is left out, which a protobuf reader takes as zero.
  if (d.id != 0) {
    w.varint(3, d.id);
  }
  for (const auto &[key, value] : d.mid_to_track_id) {
    Writer entry;
    entry.bytes(1, key);
    entry.bytes(2, value);
    w.message(4, entry);
  }
}

} // namespace

// Each branch writes the body into `inner` and must also set `field`: 0 is no valid field number,
// and the `Reader` above would refuse it. `description_is_answer` matters only for a
// `SessionDescription`, since offer and answer share that type and differ only in the outer
// number.
std::string encode_request(const SignalRequest &request, bool description_is_answer) {
  Writer inner;
  uint32_t field = 0;
  if (const auto *d = std::get_if<SessionDescription>(&request)) {
    write_description(inner, *d);
    field = description_is_answer ? 2 : 1;
  } else if (const auto *t = std::get_if<TrickleRequest>(&request)) {
    inner.bytes(1, t->candidate_init);
    inner.varint(2, static_cast<uint64_t>(t->target));
    if (t->final) {
      inner.boolean(3, true);
    }
    field = 3;
  } else if (const auto *a = std::get_if<AddTrackRequest>(&request)) {
    inner.bytes(1, a->cid);
    inner.bytes(2, a->name);
    inner.varint(3, static_cast<uint64_t>(a->type));
    // Zero stands for no size here, and the field is left out. The flags below are written even
    // when false.
    if (a->width != 0) {
      inner.varint(4, a->width);
    }
    if (a->height != 0) {
      inner.varint(5, a->height);
    }
    inner.boolean(6, a->muted);
    inner.boolean(7, a->disable_dtx);
    inner.varint(8, static_cast<uint64_t>(a->source));
    inner.boolean(13, a->disable_red);
    if (!a->stream.empty()) {
      inner.bytes(15, a->stream);
    }
    field = 4;
  } else if (const auto *m = std::get_if<MuteTrackRequest>(&request)) {
    inner.bytes(1, m->sid);
    inner.boolean(2, m->muted);
    field = 5;
  } else if (const auto *s = std::get_if<UpdateSubscription>(&request)) {
    // A repeated string is one field per entry, all under the same number; an empty list writes
    // none.
    for (const std::string &sid : s->track_sids) {
      inner.bytes(1, sid);
    }
    inner.boolean(2, s->subscribe);
    field = 6;
  } else if (const auto *l = std::get_if<LeaveRequest>(&request)) {
    inner.boolean(1, l->can_reconnect);
    inner.sint(2, l->reason);
    inner.sint(3, l->action);
    field = 8;
  } else if (const auto *p = std::get_if<Ping>(&request)) {
    inner.sint(1, p->timestamp);
    inner.sint(2, p->rtt);
    field = 16;
  }
  Writer outer;
  // The body has to be complete first, because its length goes in front of it.
  outer.message(field, inner);
  return outer.data();
}

std::expected<SignalResponse, std::string> decode_response(std::string_view bytes) {
  if (bytes.size() > max_signal_message) {
    return std::unexpected("signal message too long");
  }
  Reader reader(bytes);
  Field field;
  // None until a field has been read, which tells an empty message, an error here, from one whose
  // only field is unknown.
  std::optional<std::expected<SignalResponse, std::string>> last;
  while (reader.next(field)) {
    // A oneof: the last field set wins, as protobuf reads it.
    last = read_one(field, 1);
    // A malformed field fails the message at once, even if a later field would have replaced it.
    if (!last->has_value()) {
      return *last;
    }
  }
  // Fields that were read well don't save a message whose tail is broken: the error wins over
  // `last`.
  if (!reader.error.empty()) {
    return std::unexpected("malformed signal message: " + reader.error);
  }
  if (!last) {
    return std::unexpected("empty signal message");
  }
  return *last;
}

} // namespace room::proto
