# The build settings: one line each. Every line makes
#  - a cache variable VELK_<NAME> (the name in upper snake case), overridable with -D,
#  - a field of AppConfig with that default (src/base/app/appconfig.h),
#  - a key of the installation file "velk.ini" beside the executable (the name as given).
# velk_setting(<name> STRING|INT|BOOL <default> <description>); INT values must be positive.

velk_setting(serviceBaseUrl        STRING "http://127.0.0.1:8917" "Base URL of the web service")
velk_setting(probeUrl              STRING "https://www.google.com/" "Connectivity probe address")
velk_setting(probeIntervalMs       INT    5000 "Connectivity probe period")
velk_setting(transferIdleTimeoutMs INT    60000 "A download that moves less than 1 KiB of body in this time ends in error")
velk_setting(allowLocalMediaHosts  BOOL   OFF "Downloads may fetch from this machine and the local network (loopback, private and link-local addresses)")
velk_setting(ffmpegProgram         STRING "ffmpeg" "FFmpeg program name looked up on the search path")
velk_setting(ffmpegArchiveUrl      STRING "https://github.com/BtbN/FFmpeg-Builds/releases/download/latest/ffmpeg-master-latest-win64-gpl.zip" "FFmpeg archive address")
velk_setting(ffmpegArchiveRoot     STRING "ffmpeg-master-latest-win64-gpl/bin/" "Folder of the executables inside the FFmpeg archive, ends with /")
velk_setting(telegramPrefix        STRING "https://t.me" "Telegram link prefix")
velk_setting(douyinDomain          STRING "douyin.com" "Douyin domain")
velk_setting(douyinShareDomain     STRING "iesdouyin.com" "Douyin share-page domain (links of the app's share texts)")
velk_setting(youtubeDomain         STRING "youtube.com" "YouTube domain")
velk_setting(bilibiliPrefix        STRING "https://www.bilibili.com" "Bilibili main-site prefix")
velk_setting(bilibiliShortPrefix   STRING "https://b23.tv" "Bilibili short-link prefix")
velk_setting(pornhubDomain         STRING "pornhub.com" "PornHub domain")
velk_setting(bilibiliOrigin        STRING "https://www.bilibili.com" "Bilibili site origin")
velk_setting(bilibiliPassportHost  STRING "https://passport.bilibili.com" "Bilibili passport host")
velk_setting(bilibiliApiHost       STRING "https://api.bilibili.com" "Bilibili web API host (view, nav, player and PGC player endpoints)")
velk_setting(telegramApiId         STRING "" "Telegram API id")
velk_setting(telegramApiHash       STRING "" "Telegram API hash")
velk_setting(logRules              STRING "" "Log rules applied at start, separated by commas, e.g. velk.engine.debug=true,velk.net.debug=true (QT_LOGGING_RULES in the environment still wins)")
