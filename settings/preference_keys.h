// The names of the settings, as they appear in preference domains and settings files.
#pragma once

namespace prefkey {

// Shared by every program (XPreferences).
inline constexpr char kHost[] = "Host";
inline constexpr char kProtocol[] = "Protocol";
// Checked as text from 1 to 65535; unlike the proxy and mail ports, it may not be empty.
inline constexpr char kPort[] = "Port";
inline constexpr char kUserName[] = "User Name";
// The value under this key is encrypted text or empty, so read and write it through
// getUserPassword and setUserPassword: a plain password put in by setPreferencesItems would be run
// through Decrypt.
inline constexpr char kUserPassword[] = "User Password";
inline constexpr char kServerCharset[] = "Server Charset";
inline constexpr char kDestinationPath[] = "Destination Path";
inline constexpr char kAdminPassword[] = "Admin Password";
inline constexpr char kHideServerDetails[] = "Hide Server Details";
inline constexpr char kVerifyDelivery[] = "Verify Delivery";
inline constexpr char kReloadingFiles[] = "Reloading Files";
inline constexpr char kTransferDataMode[] = "Transfer Data Mode";
inline constexpr char kProxyMode[] = "Proxy Mode";
inline constexpr char kProxyServerName[] = "Proxy Server Name";
// Empty text means no port is set and passes settingsProblem; "0" does not, since the range starts
// at 1.
inline constexpr char kProxyServerPort[] = "Proxy Server Port";
inline constexpr char kProxyLogin[] = "Proxy Login";
inline constexpr char kProxyPassword[] = "Proxy Password";
inline constexpr char kAutoProxyLogin[] = "Auto Proxy Login";
inline constexpr char kAutoProxyPassword[] = "Auto Proxy Password";
inline constexpr char kCompression[] = "Compression";
inline constexpr char kCompressionLevel[] = "Compression Level";
inline constexpr char kCompressionType[] = "Compression Type";
inline constexpr char kCompressAll[] = "Compress All";
inline constexpr char kCopyInstructions[] = "Copy Instructions";
// A choice from 0 to 2; the default is "2", not "0" as for the other numbered choices.
inline constexpr char kCommentFileType[] = "Comment File Type";
inline constexpr char kCommentFileForAll[] = "Comment File For All";
inline constexpr char kCommentFileInArchive[] = "Comment File In Archive";
inline constexpr char kSendEmailNotification[] = "Send e-mail Notification";
inline constexpr char kMessageSubject[] = "Message Subject";
inline constexpr char kMessageFrom[] = "Message From";
inline constexpr char kMessageBody[] = "Message Body";
inline constexpr char kMessageDestinationAddresses[] = "Message Destination Addresses";
inline constexpr char kMailServerName[] = "Mail Server Name";
inline constexpr char kMailServerPort[] = "Mail Server Port";
inline constexpr char kMailServerUser[] = "Mail Server User";
// Stored encrypted, while kMailServerUser is kept as plain text.
inline constexpr char kMailServerLogin[] = "Mail Server Login"; // the mail password
inline constexpr char kUseMetallicStyle[] = "Use metallic style";
inline constexpr char kPreserveResourceForks[] = "Preserve Resource Forks";

// The uploader (SendaloPreferences).
inline constexpr char kLogLevel[] = "Log Level";
// From 1 to 1000000, "50" by default; the accessors pass it as text, not as an int.
inline constexpr char kLogLimit[] = "Log Limit";
// Read and written by getShowCompletionOff and setShowCompletionOff, which pass the flag through
// without inverting it.
inline constexpr char kShowCompletion[] = "Show Completion";
inline constexpr char kShowDragWindow[] = "Show Drag Window";

// The Creator (XCreatorPreferences).
inline constexpr char kSubhost[] = "Subhost";
// Spelled without a space, unlike "Mail Server Name". Lookups match the exact text, so a changed
// spelling would miss values already stored and leave the default in place.
inline constexpr char kServerName[] = "ServerName";
inline constexpr char kShowCreateWindowOnStartup[] = "Show Create Window on Startup";
inline constexpr char kUserSpecifyDestinationPath[] = "User Specify Destination Path";
inline constexpr char kOsType[] = "OS Type";
inline constexpr char kApplicationName[] = "Application Name";
inline constexpr char kInterfaceLanguage[] = "Interface Language";
inline constexpr char kIconFilePath[] = "Icon File Path";

} // namespace prefkey
