// The stand-in media server for the room client's tests ("velmora-sfu room"): the /rtc
// websocket of our LiveKit signalling subset on 127.0.0.1, an HS256 access-token check, two pion
// peer connections per participant (publisher: it answers; subscriber: it offers), RTP forwarded
// from publishers to subscribers, and speakers reported from the audio-level header extension.
// Participants meet only those of the room their token names.
//
// The first line on standard output names the port. Test switches arrive on standard input, one
// JSON object a line, each answered with one line: "leave" (identity, action), "permission"
// (identity, can_publish), and the flags "mute-pongs", "hold-joins" and "stray-published" (set
// by "muted"), "stats". VELMORA_SFU_DEBUG=1 writes connection states and descriptions to
// standard error.
package main

import (
	"bufio"
	"crypto/hmac"
	"crypto/sha256"
	"encoding/base64"
	"encoding/json"
	"errors"
	"fmt"
	"net"
	"net/http"
	"os"
	"strings"
	"sync"
	"time"

	"github.com/pion/ice/v2"
	"github.com/pion/rtp"
	"github.com/pion/sdp/v3"
	"github.com/pion/webrtc/v3"
	"golang.org/x/net/websocket"
)

const audioLevelURI = "urn:ietf:params:rtp-hdrext:ssrc-audio-level"

type pubTrack struct {
	sid    string
	cid    string
	name   string
	kind   uint64
	source uint64
	owner  *participant
	local  *webrtc.TrackLocalStaticRTP
	mid    string // of its m-line on the publisher connection
	muted  bool
	// packets forwarded, for the tests' assertions
	packets int
}

type participant struct {
	sid      string
	identity string
	room     string // the token's room: participants of other rooms never meet
	ws       *websocket.Conn
	sendMu   sync.Mutex
	pub      *webrtc.PeerConnection
	sub      *webrtc.PeerConnection
	subMu    sync.Mutex
	pending  map[string]uint64 // cid of an announced track -> its source
	names    map[string]string
	kinds    map[string]uint64
	canPub   bool
	speaking bool
	closed   bool
	senders  map[string]*webrtc.RTPSender // subscribed track sid -> sender
	// Subscription changes in order, off the read loop: each waits for the answer to its offer.
	subOps chan func()
	// Candidates that overtook their connection's remote description (0 publisher, 1
	// subscriber), added once it is set; only the read loop touches them.
	early [2][]webrtc.ICECandidateInit
}

// Adds the candidates that came before the remote description of connection `target`.
func (p *participant) addEarly(target int, pc *webrtc.PeerConnection) error {
	queued := p.early[target]
	p.early[target] = nil
	for _, c := range queued {
		if err := pc.AddICECandidate(c); err != nil {
			return err
		}
	}
	return nil
}

type roomServer struct {
	mu     sync.Mutex
	secret []byte
	api    *webrtc.API
	next   int
	people map[string]*participant
	tracks map[string]*pubTrack
	// data packets received on each participant's publisher channels, by "identity/label"
	data       map[string]int
	mutedPongs bool
	holdJoins  bool
	// Before each track_published, one for a cid nobody announced.
	strayPublished bool
}

func newRoomServer(secret []byte, lite bool) (*roomServer, error) {
	settings := webrtc.SettingEngine{}
	settings.SetNetworkTypes([]webrtc.NetworkType{webrtc.NetworkTypeUDP4})
	settings.SetIncludeLoopbackCandidate(true)
	settings.SetIPFilter(func(ip net.IP) bool { return ip.IsLoopback() })
	settings.SetICEMulticastDNSMode(ice.MulticastDNSModeDisabled)
	settings.SetLite(lite)
	media := &webrtc.MediaEngine{}
	if err := media.RegisterCodec(webrtc.RTPCodecParameters{
		RTPCodecCapability: webrtc.RTPCodecCapability{MimeType: webrtc.MimeTypeOpus, ClockRate: 48000,
			Channels: 2, SDPFmtpLine: "minptime=10;useinbandfec=1;usedtx=1"},
		PayloadType: 111,
	}, webrtc.RTPCodecTypeAudio); err != nil {
		return nil, err
	}
	feedback := []webrtc.RTCPFeedback{{Type: "nack"}, {Type: "nack", Parameter: "pli"},
		{Type: "ccm", Parameter: "fir"}}
	if err := media.RegisterCodec(webrtc.RTPCodecParameters{
		RTPCodecCapability: webrtc.RTPCodecCapability{MimeType: webrtc.MimeTypeVP8, ClockRate: 90000,
			RTCPFeedback: feedback},
		PayloadType: 96,
	}, webrtc.RTPCodecTypeVideo); err != nil {
		return nil, err
	}
	if err := media.RegisterHeaderExtension(webrtc.RTPHeaderExtensionCapability{URI: audioLevelURI},
		webrtc.RTPCodecTypeAudio); err != nil {
		return nil, err
	}
	api := webrtc.NewAPI(webrtc.WithMediaEngine(media), webrtc.WithSettingEngine(settings))
	return &roomServer{secret: secret, api: api, people: map[string]*participant{},
		tracks: map[string]*pubTrack{}, data: map[string]int{}}, nil
}

// ---- access token

type grants struct {
	Sub   string `json:"sub"`
	Name  string `json:"name"`
	Exp   int64  `json:"exp"`
	Video struct {
		Room     string `json:"room"`
		RoomJoin bool   `json:"roomJoin"`
	} `json:"video"`
}

func (s *roomServer) check(token string) (grants, error) {
	var g grants
	parts := strings.Split(token, ".")
	if len(parts) != 3 {
		return g, errors.New("malformed token")
	}
	mac := hmac.New(sha256.New, s.secret)
	mac.Write([]byte(parts[0] + "." + parts[1]))
	signature, err := base64.RawURLEncoding.DecodeString(parts[2])
	if err != nil || !hmac.Equal(signature, mac.Sum(nil)) {
		return g, errors.New("bad signature")
	}
	payload, err := base64.RawURLEncoding.DecodeString(parts[1])
	if err != nil || json.Unmarshal(payload, &g) != nil {
		return g, errors.New("bad payload")
	}
	if g.Sub == "" || !g.Video.RoomJoin || (g.Exp != 0 && g.Exp < time.Now().Unix()) {
		return g, errors.New("no grant")
	}
	return g, nil
}

// ---- messages out

func (p *participant) send(field uint64, inner *pbWriter) {
	outer := &pbWriter{}
	outer.msg(field, inner)
	p.sendMu.Lock()
	defer p.sendMu.Unlock()
	if !p.closed {
		_ = websocket.Message.Send(p.ws, outer.out)
	}
}

func trackInfo(t *pubTrack) *pbWriter {
	w := &pbWriter{}
	w.str(1, t.sid)
	w.varint(2, t.kind)
	w.str(3, t.name)
	w.boolean(4, t.muted)
	w.varint(9, t.source)
	return w
}

func (s *roomServer) participantInfo(p *participant) *pbWriter {
	w := &pbWriter{}
	w.str(1, p.sid)
	w.str(2, p.identity)
	w.varint(3, 2) // ACTIVE
	for _, t := range s.tracks {
		if t.owner == p {
			w.msg(4, trackInfo(t))
		}
	}
	perm := &pbWriter{}
	perm.boolean(1, true)
	perm.boolean(2, p.canPub)
	perm.boolean(3, true)
	if p.canPub {
		perm.varint(9, 2)
		perm.varint(9, 1)
	}
	w.msg(11, perm)
	return w
}

// Under s.mu.
func (s *roomServer) broadcastUpdate(about *participant, except *participant) {
	update := &pbWriter{}
	update.msg(1, s.participantInfo(about))
	for _, other := range s.people {
		if other != except && other.room == about.room {
			go other.send(5, update)
		}
	}
}

func descriptionMsg(kind, text string, midToTrack map[string]string) *pbWriter {
	w := &pbWriter{}
	w.str(1, kind)
	w.str(2, text)
	for mid, track := range midToTrack {
		entry := &pbWriter{}
		entry.str(1, mid)
		entry.str(2, track)
		w.msg(4, entry)
	}
	return w
}

// ---- connections

func (s *roomServer) newPeer() (*webrtc.PeerConnection, error) {
	return s.api.NewPeerConnection(webrtc.Configuration{})
}

func (s *roomServer) join(ws *websocket.Conn, g grants) {
	s.mu.Lock()
	s.next++
	p := &participant{sid: fmt.Sprintf("PA_%d", s.next), identity: g.Sub, room: g.Video.Room, ws: ws,
		pending: map[string]uint64{}, names: map[string]string{}, kinds: map[string]uint64{},
		canPub: true, senders: map[string]*webrtc.RTPSender{}, subOps: make(chan func(), 64)}
	go func() {
		for op := range p.subOps {
			op()
		}
	}()
	s.mu.Unlock()
	var err error
	if p.pub, err = s.newPeer(); err != nil {
		return
	}
	if p.sub, err = s.newPeer(); err != nil {
		return
	}
	if os.Getenv("VELMORA_SFU_DEBUG") != "" {
		p.pub.OnConnectionStateChange(func(st webrtc.PeerConnectionState) {
			fmt.Fprintln(os.Stderr, "sfu: publisher", p.identity, st)
		})
		p.sub.OnConnectionStateChange(func(st webrtc.PeerConnectionState) {
			fmt.Fprintln(os.Stderr, "sfu: subscriber", p.identity, st)
		})
	}
	p.pub.OnDataChannel(func(channel *webrtc.DataChannel) {
		label := channel.Label()
		channel.OnMessage(func(webrtc.DataChannelMessage) {
			s.mu.Lock()
			s.data[p.identity+"/"+label]++
			s.mu.Unlock()
		})
	})
	p.pub.OnTrack(func(remote *webrtc.TrackRemote, receiver *webrtc.RTPReceiver) {
		if os.Getenv("VELMORA_SFU_DEBUG") != "" {
			fmt.Fprintln(os.Stderr, "sfu: track", remote.ID(), remote.StreamID())
		}
		s.forward(p, remote, receiver)
	})
	for target, pc := range map[uint64]*webrtc.PeerConnection{0: p.pub, 1: p.sub} {
		target := target
		pc.OnICECandidate(func(c *webrtc.ICECandidate) {
			if c == nil {
				return
			}
			init, _ := json.Marshal(c.ToJSON())
			w := &pbWriter{}
			w.str(1, string(init))
			w.varint(2, target)
			p.send(4, w)
		})
	}

	s.mu.Lock()
	join := &pbWriter{}
	roomMsg := &pbWriter{}
	roomMsg.str(1, "RM_1")
	roomMsg.str(2, g.Video.Room)
	join.msg(1, roomMsg)
	join.msg(2, s.participantInfo(p))
	for _, other := range s.people {
		if other.room == p.room {
			join.msg(3, s.participantInfo(other))
		}
	}
	join.varint(10, 6) // ping timeout, seconds
	join.varint(11, 1) // ping interval, seconds
	// Who is speaking already: a speaker is otherwise reported only when that changes, so one
	// who talks on without a pause would never show as speaking to a later joiner.
	speakers := &pbWriter{}
	speaking := false
	for _, other := range s.people {
		if other.room == p.room && other.speaking {
			info := &pbWriter{}
			info.str(1, other.sid)
			info.float(2, 0.5)
			info.boolean(3, true)
			speakers.msg(1, info)
			speaking = true
		}
	}
	s.people[p.sid] = p
	s.broadcastUpdate(p, p)
	hold := s.holdJoins
	s.mu.Unlock()
	if !hold {
		p.send(1, join)
		if speaking {
			p.send(10, speakers)
		}
	}
	s.serve(p, ws)
}

// Reads one websocket of a participant; a participant whose websocket a resume replaced stays.
func (s *roomServer) serve(p *participant, ws *websocket.Conn) {
	for {
		var data []byte
		if err := websocket.Message.Receive(ws, &data); err != nil {
			break
		}
		if err := s.handle(p, data); err != nil {
			fmt.Fprintln(os.Stderr, "sfu:", err)
		}
	}
	p.sendMu.Lock()
	replaced := p.ws != ws
	p.sendMu.Unlock()
	if !replaced {
		s.leave(p)
	}
}

// A resumed session: the participant's connections stay, its signalling moves to this websocket.
func (s *roomServer) resume(ws *websocket.Conn, sid string) bool {
	s.mu.Lock()
	p := s.people[sid]
	s.mu.Unlock()
	if p == nil {
		return false
	}
	p.sendMu.Lock()
	old := p.ws
	p.ws = ws
	p.sendMu.Unlock()
	_ = old.Close()
	p.send(19, &pbWriter{})
	s.serve(p, ws)
	return true
}

func (s *roomServer) leave(p *participant) {
	p.sendMu.Lock()
	p.closed = true
	p.sendMu.Unlock()
	s.mu.Lock()
	delete(s.people, p.sid)
	var gone []*pubTrack
	for sid, t := range s.tracks {
		if t.owner == p {
			gone = append(gone, t)
			delete(s.tracks, sid)
		}
	}
	others := []*participant{}
	for _, o := range s.people {
		if o.room == p.room {
			others = append(others, o)
		}
	}
	s.mu.Unlock()
	for _, o := range others {
		for _, t := range gone {
			o, sid := o, t.sid
			o.subOps <- func() { s.unsubscribe(o, sid) }
		}
		update := &pbWriter{}
		info := &pbWriter{}
		info.str(1, p.sid)
		info.str(2, p.identity)
		info.varint(3, 3) // DISCONNECTED
		update.msg(1, info)
		o.send(5, update)
	}
	_ = p.pub.Close()
	_ = p.sub.Close()
}

func (s *roomServer) handle(p *participant, data []byte) error {
	fields, err := pbFields(data)
	if err != nil || len(fields) == 0 {
		return fmt.Errorf("bad request: %v", err)
	}
	f := fields[len(fields)-1]
	inner, err := pbFields(f.data)
	if err != nil {
		return err
	}
	str := func(n uint64) string {
		for _, x := range inner {
			if x.num == n && x.wire == 2 {
				return string(x.data)
			}
		}
		return ""
	}
	num := func(n uint64) uint64 {
		for _, x := range inner {
			if x.num == n && x.wire == 0 {
				return x.value
			}
		}
		return 0
	}
	switch f.num {
	case 1: // offer on the publisher
		if os.Getenv("VELMORA_SFU_DEBUG") != "" {
			fmt.Fprintln(os.Stderr, "sfu: offer from", p.identity, str(2))
		}
		if err := p.pub.SetRemoteDescription(webrtc.SessionDescription{Type: webrtc.SDPTypeOffer,
			SDP: str(2)}); err != nil {
			return err
		}
		if err := p.addEarly(0, p.pub); err != nil {
			return err
		}
		s.endInactive(p, str(2))
		answer, err := p.pub.CreateAnswer(nil)
		if err != nil {
			return err
		}
		gathered := webrtc.GatheringCompletePromise(p.pub)
		if err := p.pub.SetLocalDescription(answer); err != nil {
			return err
		}
		<-gathered
		if os.Getenv("VELMORA_SFU_DEBUG") != "" {
			fmt.Fprintln(os.Stderr, "sfu: answer to", p.identity, p.pub.LocalDescription().SDP)
		}
		p.send(2, descriptionMsg("answer", p.pub.LocalDescription().SDP, nil))
	case 2: // answer on the subscriber
		err := p.sub.SetRemoteDescription(webrtc.SessionDescription{Type: webrtc.SDPTypeAnswer,
			SDP: str(2)})
		p.subMu.Unlock()
		if err != nil {
			return err
		}
		return p.addEarly(1, p.sub)
	case 3: // trickle
		var init webrtc.ICECandidateInit
		if err := json.Unmarshal([]byte(str(1)), &init); err != nil {
			return err
		}
		pc, target := p.pub, 0
		if num(2) == 1 {
			pc, target = p.sub, 1
		}
		// A candidate may overtake its description, which comes later on this same loop: it is
		// kept until the description is set, without holding up the loop.
		if pc.RemoteDescription() == nil {
			p.early[target] = append(p.early[target], init)
			return nil
		}
		return pc.AddICECandidate(init)
	case 4: // add track
		s.mu.Lock()
		if !p.canPub {
			s.mu.Unlock()
			return errors.New("publishing not allowed")
		}
		cid := str(1)
		s.next++
		t := &pubTrack{sid: fmt.Sprintf("TR_%d", s.next), cid: cid, name: str(2), kind: num(3),
			source: num(8), owner: p}
		s.tracks[t.sid] = t
		s.broadcastUpdate(p, p)
		stray := s.strayPublished
		s.mu.Unlock()
		if stray {
			other := &pubTrack{sid: "TR_stray", name: "stray", kind: t.kind, source: t.source}
			w := &pbWriter{}
			w.str(1, cid+"-other")
			w.msg(2, trackInfo(other))
			p.send(6, w)
		}
		w := &pbWriter{}
		w.str(1, cid)
		w.msg(2, trackInfo(t))
		p.send(6, w)
	case 5: // mute
		s.mu.Lock()
		if t := s.tracks[str(1)]; t != nil && t.owner == p {
			t.muted = num(2) == 1
			s.broadcastUpdate(p, p)
		}
		s.mu.Unlock()
	case 6: // subscription
		var sids []string
		for _, x := range inner {
			if x.num == 1 && x.wire == 2 {
				sids = append(sids, string(x.data))
			}
		}
		subscribe := num(2) == 1
		p.subOps <- func() {
			for _, sid := range sids {
				if subscribe {
					s.subscribe(p, sid)
				} else {
					s.unsubscribe(p, sid)
				}
			}
		}
	case 8: // leave
		_ = p.ws.Close()
	case 16: // ping
		s.mu.Lock()
		muted := s.mutedPongs
		s.mu.Unlock()
		if !muted {
			w := &pbWriter{}
			w.varint(1, num(1))
			w.varint(2, uint64(time.Now().UnixMilli()))
			p.send(20, w)
		}
	}
	return nil
}

// A published m-line that went inactive unpublishes its track.
func (s *roomServer) endInactive(p *participant, offer string) {
	var parsed sdp.SessionDescription
	if parsed.Unmarshal([]byte(offer)) != nil {
		return
	}
	inactive := map[string]bool{}
	for _, media := range parsed.MediaDescriptions {
		mid, _ := media.Attribute("mid")
		if _, ok := media.Attribute("inactive"); ok {
			inactive[mid] = true
		}
	}
	s.mu.Lock()
	var gone []*pubTrack
	for sid, t := range s.tracks {
		if t.owner == p && t.mid != "" && inactive[t.mid] {
			gone = append(gone, t)
			delete(s.tracks, sid)
		}
	}
	if len(gone) > 0 {
		s.broadcastUpdate(p, p)
	}
	others := []*participant{}
	for _, o := range s.people {
		if o != p && o.room == p.room {
			others = append(others, o)
		}
	}
	s.mu.Unlock()
	for _, t := range gone {
		w := &pbWriter{}
		w.str(1, t.sid)
		p.send(17, w)
		for _, o := range others {
			o, sid := o, t.sid
			o.subOps <- func() { s.unsubscribe(o, sid) }
		}
	}
}

// The publisher's media: once the track's first packet names it, a local track of the same
// codec forwards every packet to its subscribers.
func (s *roomServer) forward(p *participant, remote *webrtc.TrackRemote, receiver *webrtc.RTPReceiver) {
	s.mu.Lock()
	var t *pubTrack
	for _, candidate := range s.tracks {
		if candidate.owner == p && candidate.cid == remote.ID() && candidate.local == nil {
			t = candidate
		}
	}
	if t == nil {
		// No announced track of that cid: the media is read and dropped.
		s.mu.Unlock()
		fmt.Fprintln(os.Stderr, "sfu: media of no announced track:", remote.ID(), remote.StreamID())
		for {
			if _, _, err := remote.ReadRTP(); err != nil {
				return
			}
		}
	}
	local, err := webrtc.NewTrackLocalStaticRTP(remote.Codec().RTPCodecCapability, t.sid, p.sid)
	if err != nil {
		s.mu.Unlock()
		return
	}
	t.local = local
	for _, transceiver := range p.pub.GetTransceivers() {
		if transceiver.Receiver() == receiver {
			t.mid = transceiver.Mid()
		}
	}
	s.mu.Unlock()
	levelID := 0
	for _, ext := range receiver.GetParameters().HeaderExtensions {
		if ext.URI == audioLevelURI {
			levelID = ext.ID
		}
	}
	quietSince := time.Now()
	for {
		packet, _, err := remote.ReadRTP()
		if err != nil {
			return
		}
		s.mu.Lock()
		t.packets++
		s.mu.Unlock()
		if levelID != 0 {
			s.hearLevel(p, packet, levelID, &quietSince)
		}
		_ = local.WriteRTP(packet)
	}
}

func (s *roomServer) hearLevel(p *participant, packet *rtp.Packet, id int, quietSince *time.Time) {
	ext := packet.GetExtension(uint8(id))
	if len(ext) == 0 {
		return
	}
	// RFC 6464: the level in -dBov, 0 loudest, 127 silence.
	loud := ext[0]&0x7f < 50
	if loud {
		*quietSince = time.Now()
	}
	speaking := loud || time.Since(*quietSince) < 500*time.Millisecond
	s.mu.Lock()
	changed := speaking != p.speaking
	p.speaking = speaking
	others := []*participant{}
	for _, o := range s.people {
		if o.room == p.room {
			others = append(others, o)
		}
	}
	s.mu.Unlock()
	if !changed {
		return
	}
	w := &pbWriter{}
	info := &pbWriter{}
	info.str(1, p.sid)
	if speaking {
		info.float(2, 0.5)
	} else {
		info.float(2, 0)
	}
	info.boolean(3, speaking)
	w.msg(1, info)
	for _, o := range others {
		o.send(10, w)
	}
}

func (s *roomServer) subscribe(p *participant, sid string) {
	s.mu.Lock()
	t := s.tracks[sid]
	if t != nil && t.owner.room != p.room {
		t = nil // a track of another room is not there to subscribe
	}
	s.mu.Unlock()
	for i := 0; t != nil && t.local == nil && i < 200; i++ {
		time.Sleep(25 * time.Millisecond) // the publisher's first packet is still on its way
		s.mu.Lock()
		t = s.tracks[sid]
		s.mu.Unlock()
	}
	if t == nil || t.local == nil {
		return
	}
	p.subMu.Lock()
	if _, already := p.senders[sid]; already {
		p.subMu.Unlock()
		return
	}
	// As an SFU does: a send-only transceiver for a new m-line, and a later track takes over
	// one that an unsubscription left unused (AddTrack reuses it, mid and all).
	var sender *webrtc.RTPSender
	var err error
	free := false
	for _, transceiver := range p.sub.GetTransceivers() {
		if transceiver.Kind() == t.local.Kind() &&
			(transceiver.Sender() == nil || transceiver.Sender().Track() == nil) {
			free = true
		}
	}
	if free {
		sender, err = p.sub.AddTrack(t.local)
	} else {
		var transceiver *webrtc.RTPTransceiver
		transceiver, err = p.sub.AddTransceiverFromTrack(t.local,
			webrtc.RTPTransceiverInit{Direction: webrtc.RTPTransceiverDirectionSendonly})
		if err == nil {
			sender = transceiver.Sender()
		}
	}
	if err != nil {
		p.subMu.Unlock()
		return
	}
	p.senders[sid] = sender
	go func() {
		buffer := make([]byte, 1500)
		for {
			if _, _, err := sender.Read(buffer); err != nil {
				return
			}
		}
	}()
	s.offerSubscriber(p)
}

func (s *roomServer) unsubscribe(p *participant, sid string) {
	p.subMu.Lock()
	sender, ok := p.senders[sid]
	if !ok {
		p.subMu.Unlock()
		return
	}
	delete(p.senders, sid)
	_ = p.sub.RemoveTrack(sender)
	s.offerSubscriber(p)
}

// Holds subMu until the answer arrives (handle, case 2).
func (s *roomServer) offerSubscriber(p *participant) {
	offer, err := p.sub.CreateOffer(nil)
	if err != nil {
		p.subMu.Unlock()
		return
	}
	gathered := webrtc.GatheringCompletePromise(p.sub)
	if err := p.sub.SetLocalDescription(offer); err != nil {
		p.subMu.Unlock()
		return
	}
	<-gathered
	text := p.sub.LocalDescription().SDP
	mids := map[string]string{}
	var parsed sdp.SessionDescription
	if parsed.Unmarshal([]byte(text)) == nil {
		for _, transceiver := range p.sub.GetTransceivers() {
			if sender := transceiver.Sender(); sender != nil && sender.Track() != nil {
				mids[transceiver.Mid()] = sender.Track().ID()
			}
		}
	}
	p.send(3, descriptionMsg("offer", text, mids))
}

// ---- test switches

type roomCommand struct {
	Op         string `json:"op"`
	Identity   string `json:"identity"`
	Action     uint64 `json:"action"`
	CanPublish bool   `json:"can_publish"`
	Muted      bool   `json:"muted"` // the switch's on or off for the flag commands
}

func (s *roomServer) control(c roomCommand) (map[string]interface{}, error) {
	s.mu.Lock()
	defer s.mu.Unlock()
	find := func() *participant {
		for _, p := range s.people {
			if p.identity == c.Identity {
				return p
			}
		}
		return nil
	}
	switch c.Op {
	case "leave":
		p := find()
		if p == nil {
			return nil, errors.New("no such participant")
		}
		w := &pbWriter{}
		w.boolean(1, c.Action != 0)
		w.varint(3, c.Action)
		go p.send(8, w)
		return map[string]interface{}{"ok": true}, nil
	case "permission":
		p := find()
		if p == nil {
			return nil, errors.New("no such participant")
		}
		p.canPub = c.CanPublish
		update := &pbWriter{}
		update.msg(1, s.participantInfo(p))
		go p.send(5, update)
		s.broadcastUpdate(p, p)
		return map[string]interface{}{"ok": true}, nil
	case "mute-pongs":
		s.mutedPongs = c.Muted
		return map[string]interface{}{"ok": true}, nil
	case "hold-joins":
		s.holdJoins = c.Muted
		return map[string]interface{}{"ok": true}, nil
	case "stray-published":
		s.strayPublished = c.Muted
		return map[string]interface{}{"ok": true}, nil
	case "big-offer":
		// A subscriber offer of 100 audio m-lines that carry nothing.
		p := find()
		if p == nil {
			return nil, errors.New("no such participant")
		}
		go func() {
			p.subOps <- func() {
				p.subMu.Lock()
				for i := 0; i < 100; i++ {
					if _, err := p.sub.AddTransceiverFromKind(webrtc.RTPCodecTypeAudio,
						webrtc.RTPTransceiverInit{Direction: webrtc.RTPTransceiverDirectionSendonly}); err != nil {
						p.subMu.Unlock()
						return
					}
				}
				s.offerSubscriber(p)
			}
		}()
		return map[string]interface{}{"ok": true}, nil
	case "stats":
		tracks := map[string]int{}
		for _, t := range s.tracks {
			tracks[t.owner.identity+"/"+t.name] = t.packets
		}
		data := map[string]int{}
		for key, count := range s.data {
			data[key] = count
		}
		return map[string]interface{}{"ok": true, "tracks": tracks, "data": data}, nil
	}
	return nil, fmt.Errorf("unknown command %q", c.Op)
}

func runRoom() {
	out := json.NewEncoder(os.Stdout)
	secret := os.Getenv("VELMORA_SFU_SECRET")
	if secret == "" {
		_ = out.Encode(map[string]string{"error": "no secret"})
		os.Exit(1)
	}
	s, err := newRoomServer([]byte(secret), os.Getenv("VELMORA_SFU_ICE_LITE") == "1")
	if err != nil {
		_ = out.Encode(map[string]string{"error": err.Error()})
		os.Exit(1)
	}
	listener, err := net.Listen("tcp4", "127.0.0.1:0")
	if err != nil {
		_ = out.Encode(map[string]string{"error": err.Error()})
		os.Exit(1)
	}
	mux := http.NewServeMux()
	mux.Handle("/rtc", websocket.Server{
		Handshake: func(config *websocket.Config, r *http.Request) error {
			_, err := s.check(r.URL.Query().Get("access_token"))
			return err
		},
		Handler: func(ws *websocket.Conn) {
			ws.PayloadType = websocket.BinaryFrame
			query := ws.Request().URL.Query()
			g, _ := s.check(query.Get("access_token"))
			if query.Get("reconnect") == "1" && s.resume(ws, query.Get("sid")) {
				return
			}
			s.join(ws, g)
		},
	})
	go func() { _ = http.Serve(listener, mux) }()
	_ = out.Encode(map[string]interface{}{"ok": true, "port": listener.Addr().(*net.TCPAddr).Port})
	in := bufio.NewScanner(os.Stdin)
	for in.Scan() {
		var c roomCommand
		if err := json.Unmarshal(in.Bytes(), &c); err != nil {
			_ = out.Encode(map[string]string{"error": err.Error()})
			continue
		}
		reply, err := s.control(c)
		if err != nil {
			reply = map[string]interface{}{"error": err.Error()}
		}
		_ = out.Encode(reply)
	}
}
