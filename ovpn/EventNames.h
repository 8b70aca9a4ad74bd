// The names of the events a connection reports (`ClientAPI::Event::name`) and of the few the
// engine adds around a session, written once: the session driver raises them, the engine and the
// tunnel host act on some of them, and programs and users read them as they are. Constants only.
#pragma once

namespace ovpn::event {

// The steps of a connection, in the order they usually come.
inline constexpr const char* kResolve = "RESOLVE";
inline constexpr const char* kWait = "WAIT";
inline constexpr const char* kConnecting = "CONNECTING";
inline constexpr const char* kGetConfig = "GET_CONFIG";
inline constexpr const char* kAssignIp = "ASSIGN_IP";
inline constexpr const char* kConnected = "CONNECTED";
inline constexpr const char* kReconnecting = "RECONNECTING";
inline constexpr const char* kPause = "PAUSE";
inline constexpr const char* kResume = "RESUME";
inline constexpr const char* kDisconnected = "DISCONNECTED";

// Failures: of the connection as a whole, of the server's answer, or of the TLS layer.
inline constexpr const char* kConnectionTimeout = "CONNECTION_TIMEOUT";
inline constexpr const char* kTransportError = "TRANSPORT_ERROR";
inline constexpr const char* kAuthFailed = "AUTH_FAILED";
inline constexpr const char* kClientHalt = "CLIENT_HALT";
inline constexpr const char* kClientRestart = "CLIENT_RESTART";
inline constexpr const char* kOptionsError = "OPTIONS_ERROR";
inline constexpr const char* kTunSetupFailed = "TUN_SETUP_FAILED";
inline constexpr const char* kUnsupportedFeature = "UNSUPPORTED_FEATURE";
inline constexpr const char* kCertVerifyFail = "CERT_VERIFY_FAIL";
inline constexpr const char* kTlsVersionMin = "TLS_VERSION_MIN";
inline constexpr const char* kPrivateKeyPasswordWrong = "PRIVATE_KEY_PASSWORD_WRONG";

// The engine's own, around the session it runs.
inline constexpr const char* kSessionEnded = "SESSION_ENDED";
inline constexpr const char* kEngineError = "ENGINE_ERROR";
inline constexpr const char* kPacketIoError = "PACKET_IO_ERROR";

}  // namespace ovpn::event
