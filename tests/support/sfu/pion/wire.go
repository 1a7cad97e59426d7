// A protobuf wire reader and writer for the signalling subset, written by hand: Debian's Go
// packages carry no protobuf runtime. Field numbers follow the public LiveKit protocol.
package main

import (
	"encoding/binary"
	"errors"
	"math"
)

type pbWriter struct{ out []byte }

func (w *pbWriter) key(field, wire uint64) { w.out = binary.AppendUvarint(w.out, field<<3|wire) }

func (w *pbWriter) varint(field uint64, v uint64) {
	w.key(field, 0)
	w.out = binary.AppendUvarint(w.out, v)
}

func (w *pbWriter) boolean(field uint64, v bool) {
	if v {
		w.varint(field, 1)
	}
}

func (w *pbWriter) bytes(field uint64, v []byte) {
	w.key(field, 2)
	w.out = binary.AppendUvarint(w.out, uint64(len(v)))
	w.out = append(w.out, v...)
}

func (w *pbWriter) str(field uint64, v string) { w.bytes(field, []byte(v)) }

func (w *pbWriter) msg(field uint64, inner *pbWriter) { w.bytes(field, inner.out) }

func (w *pbWriter) float(field uint64, v float32) {
	w.key(field, 5)
	w.out = binary.LittleEndian.AppendUint32(w.out, math.Float32bits(v))
}

type pbField struct {
	num   uint64
	wire  uint64
	value uint64
	data  []byte
}

func pbFields(b []byte) ([]pbField, error) {
	var out []pbField
	for len(b) > 0 {
		k, n := binary.Uvarint(b)
		if n <= 0 {
			return nil, errors.New("bad key")
		}
		b = b[n:]
		f := pbField{num: k >> 3, wire: k & 7}
		switch f.wire {
		case 0:
			v, n := binary.Uvarint(b)
			if n <= 0 {
				return nil, errors.New("bad varint")
			}
			f.value = v
			b = b[n:]
		case 1:
			if len(b) < 8 {
				return nil, errors.New("short fixed64")
			}
			f.value = binary.LittleEndian.Uint64(b)
			b = b[8:]
		case 2:
			l, n := binary.Uvarint(b)
			if n <= 0 || uint64(len(b)-n) < l {
				return nil, errors.New("short bytes")
			}
			f.data = b[n : n+int(l)]
			b = b[n+int(l):]
		case 5:
			if len(b) < 4 {
				return nil, errors.New("short fixed32")
			}
			f.value = uint64(binary.LittleEndian.Uint32(b))
			b = b[4:]
		default:
			return nil, errors.New("bad wire type")
		}
		out = append(out, f)
	}
	return out, nil
}
