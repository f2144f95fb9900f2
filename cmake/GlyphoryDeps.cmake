# Every outside library the modules link, found once here so modules only name targets.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Network Gui Concurrent)
# The desktop's launcher entry and notifications.
find_package(Qt6 6.4 REQUIRED COMPONENTS DBus)
# Microphone and camera capture, and the device lists (studio only).
find_package(Qt6 6.4 REQUIRED COMPONENTS Multimedia)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
# Fast reading of big lesson documents, behind the JSON kit.
find_package(simdjson 3 REQUIRED)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
# Coroutines on the Qt event loop for flows that wait (transfers, link sends).
find_package(QCoro6 REQUIRED COMPONENTS Core)

pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET
  libavformat libavcodec libavutil libavfilter libswscale libswresample)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
pkg_check_modules(AVAHI REQUIRED IMPORTED_TARGET avahi-client)
pkg_check_modules(HEIF REQUIRED IMPORTED_TARGET libheif)
pkg_check_modules(EXIV2 REQUIRED IMPORTED_TARGET exiv2)
# The lessons' date texts (en_AU patterns as the tablet shows them).
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-i18n icu-uc)
# An independent loudness meter, for tests and benchmarks only.
pkg_check_modules(EBUR128 REQUIRED IMPORTED_TARGET libebur128)

set(CMAKE_AUTOMOC ON)
