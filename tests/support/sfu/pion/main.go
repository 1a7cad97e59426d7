// A stand-in SFU for the call worker's tests: one pion peer connection that offers VP8 video to
// the peer under test, as a media server does towards a subscriber. It forwards whatever RTP
// arrives on its loopback UDP port into the track it publishes now, can unpublish that track
// (its m-line goes inactive) and publish a new one, which pion puts on the same transceiver and
// so under the same mid. As a publisher's server it answers the peer's offers and counts the
// packets of each kind it receives, and whether that track has ended.
//
// Commands arrive on standard input, one JSON object a line; each gets one JSON line back on
// standard output. The first line out names the RTP port. ICE stays on 127.0.0.1.
package main

import (
	"bufio"
	"encoding/json"
	"errors"
	"fmt"
	"net"
	"os"
	"sync"
	"time"

	"github.com/pion/ice/v2"
	"github.com/pion/webrtc/v3"
)

type command struct {
	Op        string `json:"op"`
	Track     string `json:"track"`
	Stream    string `json:"stream"`
	Sdp       string `json:"sdp"`
	Mid       string `json:"mid"`
	Index     uint16 `json:"index"`
	Candidate string `json:"candidate"`
}

type received struct {
	Packets int  `json:"packets"`
	Ended   bool `json:"ended"`
}

type reply struct {
	Ok       bool                `json:"ok"`
	Error    string              `json:"error,omitempty"`
	Offer    string              `json:"offer,omitempty"`
	Answer   string              `json:"answer,omitempty"`
	Mid      string              `json:"mid,omitempty"`
	RtpPort  int                 `json:"rtp_port,omitempty"`
	Received map[string]received `json:"received,omitempty"`
}

type sfu struct {
	pc     *webrtc.PeerConnection
	mutex  sync.Mutex
	track  *webrtc.TrackLocalStaticRTP
	sender *webrtc.RTPSender
	// The transceiver of the latest publication; unpublishing keeps it for the next one.
	transceiver *webrtc.RTPTransceiver
	connected   chan struct{}
	// What arrived of each kind, by "audio" or "video".
	received map[string]*received
}

func newSfu() (*sfu, error) {
	settings := webrtc.SettingEngine{}
	settings.SetNetworkTypes([]webrtc.NetworkType{webrtc.NetworkTypeUDP4})
	settings.SetIncludeLoopbackCandidate(true)
	settings.SetIPFilter(func(ip net.IP) bool { return ip.IsLoopback() })
	settings.SetICEMulticastDNSMode(ice.MulticastDNSModeDisabled)
	// VP8 alone for video, as the RTP it forwards is VP8 and the offer stays short; Opus for
	// the audio a publisher sends.
	media := &webrtc.MediaEngine{}
	if err := media.RegisterCodec(webrtc.RTPCodecParameters{
		RTPCodecCapability: webrtc.RTPCodecCapability{MimeType: webrtc.MimeTypeOpus, ClockRate: 48000,
			Channels: 2},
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
	api := webrtc.NewAPI(webrtc.WithMediaEngine(media), webrtc.WithSettingEngine(settings))
	pc, err := api.NewPeerConnection(webrtc.Configuration{})
	if err != nil {
		return nil, err
	}
	s := &sfu{pc: pc, connected: make(chan struct{}), received: map[string]*received{}}
	pc.OnTrack(func(track *webrtc.TrackRemote, _ *webrtc.RTPReceiver) {
		kind := track.Kind().String()
		s.mutex.Lock()
		counts := &received{}
		s.received[kind] = counts
		s.mutex.Unlock()
		for {
			if _, _, err := track.ReadRTP(); err != nil {
				break
			}
			s.mutex.Lock()
			counts.Packets++
			s.mutex.Unlock()
		}
		s.mutex.Lock()
		counts.Ended = true
		s.mutex.Unlock()
	})
	var once sync.Once
	pc.OnConnectionStateChange(func(state webrtc.PeerConnectionState) {
		if state == webrtc.PeerConnectionStateConnected {
			once.Do(func() { close(s.connected) })
		}
	})
	return s, nil
}

// The offer with every candidate in it, so the far side needs no trickle from here.
func (s *sfu) offer() (reply, error) {
	offer, err := s.pc.CreateOffer(nil)
	if err != nil {
		return reply{}, err
	}
	gathered := webrtc.GatheringCompletePromise(s.pc)
	if err := s.pc.SetLocalDescription(offer); err != nil {
		return reply{}, err
	}
	<-gathered
	out := reply{Ok: true, Offer: s.pc.LocalDescription().SDP}
	s.mutex.Lock()
	defer s.mutex.Unlock()
	if s.transceiver != nil {
		out.Mid = s.transceiver.Mid()
	}
	return out, nil
}

// The answer to a publisher's offer, with every candidate in it.
func (s *sfu) answerOffer(sdp string) (reply, error) {
	if err := s.pc.SetRemoteDescription(webrtc.SessionDescription{Type: webrtc.SDPTypeOffer,
		SDP: sdp}); err != nil {
		return reply{}, err
	}
	answer, err := s.pc.CreateAnswer(nil)
	if err != nil {
		return reply{}, err
	}
	gathered := webrtc.GatheringCompletePromise(s.pc)
	if err := s.pc.SetLocalDescription(answer); err != nil {
		return reply{}, err
	}
	<-gathered
	return reply{Ok: true, Answer: s.pc.LocalDescription().SDP}, nil
}

func (s *sfu) publish(trackID, streamID string) (reply, error) {
	track, err := webrtc.NewTrackLocalStaticRTP(
		webrtc.RTPCodecCapability{MimeType: webrtc.MimeTypeVP8, ClockRate: 90000}, trackID, streamID)
	if err != nil {
		return reply{}, err
	}
	var sender *webrtc.RTPSender
	// A first track gets a send-only transceiver; a later one takes over the unused transceiver
	// that unpublishing left behind.
	if len(s.pc.GetTransceivers()) == 0 {
		transceiver, err := s.pc.AddTransceiverFromTrack(track,
			webrtc.RTPTransceiverInit{Direction: webrtc.RTPTransceiverDirectionSendonly})
		if err != nil {
			return reply{}, err
		}
		sender = transceiver.Sender()
	} else if sender, err = s.pc.AddTrack(track); err != nil {
		return reply{}, err
	}
	go func() {
		buffer := make([]byte, 1500)
		for {
			if _, _, err := sender.Read(buffer); err != nil {
				return
			}
		}
	}()
	s.mutex.Lock()
	s.track = track
	s.sender = sender
	for _, t := range s.pc.GetTransceivers() {
		if t.Sender() == sender {
			s.transceiver = t
		}
	}
	s.mutex.Unlock()
	return s.offer()
}

func (s *sfu) unpublish() (reply, error) {
	s.mutex.Lock()
	sender := s.sender
	s.track = nil
	s.sender = nil
	s.mutex.Unlock()
	if sender == nil {
		return reply{}, errors.New("nothing published")
	}
	if err := s.pc.RemoveTrack(sender); err != nil {
		return reply{}, err
	}
	return s.offer()
}

func (s *sfu) forward(conn *net.UDPConn) {
	buffer := make([]byte, 1600)
	for {
		n, _, err := conn.ReadFromUDP(buffer)
		if err != nil {
			return
		}
		s.mutex.Lock()
		track := s.track
		s.mutex.Unlock()
		if track != nil {
			_, _ = track.Write(buffer[:n])
		}
	}
}

func (s *sfu) handle(c command) (reply, error) {
	switch c.Op {
	case "publish":
		return s.publish(c.Track, c.Stream)
	case "unpublish":
		return s.unpublish()
	case "answer":
		err := s.pc.SetRemoteDescription(webrtc.SessionDescription{Type: webrtc.SDPTypeAnswer, SDP: c.Sdp})
		return reply{Ok: err == nil}, err
	case "answer-offer":
		return s.answerOffer(c.Sdp)
	case "received":
		s.mutex.Lock()
		defer s.mutex.Unlock()
		out := reply{Ok: true, Received: map[string]received{}}
		for kind, counts := range s.received {
			out.Received[kind] = *counts
		}
		return out, nil
	case "candidate":
		mid := c.Mid
		index := c.Index
		err := s.pc.AddICECandidate(webrtc.ICECandidateInit{Candidate: c.Candidate, SDPMid: &mid,
			SDPMLineIndex: &index})
		return reply{Ok: err == nil}, err
	case "wait-connected":
		select {
		case <-s.connected:
			return reply{Ok: true}, nil
		case <-time.After(60 * time.Second):
			return reply{}, errors.New("not connected")
		}
	}
	return reply{}, fmt.Errorf("unknown command %q", c.Op)
}

func main() {
	if len(os.Args) > 1 && os.Args[1] == "room" {
		runRoom()
		return
	}
	out := json.NewEncoder(os.Stdout)
	fail := func(err error) {
		_ = out.Encode(reply{Error: err.Error()})
		os.Exit(1)
	}
	s, err := newSfu()
	if err != nil {
		fail(err)
	}
	conn, err := net.ListenUDP("udp4", &net.UDPAddr{IP: net.IPv4(127, 0, 0, 1)})
	if err != nil {
		fail(err)
	}
	go s.forward(conn)
	_ = out.Encode(reply{Ok: true, RtpPort: conn.LocalAddr().(*net.UDPAddr).Port})

	in := bufio.NewScanner(os.Stdin)
	in.Buffer(make([]byte, 64*1024), 1024*1024)
	for in.Scan() {
		var c command
		if err := json.Unmarshal(in.Bytes(), &c); err != nil {
			_ = out.Encode(reply{Error: err.Error()})
			continue
		}
		r, err := s.handle(c)
		if err != nil {
			r = reply{Error: err.Error()}
		}
		_ = out.Encode(r)
	}
	_ = s.pc.Close()
}
