# The settings that decide what code a build trusts and where it looks for updates: the maker's signing key
# (CVII_SIGNING_PUBLIC_KEY, hex of the raw 32-byte Ed25519 public key), the digest of the ddrescue program
# RecoveryReader runs (CVII_DDRESCUE_SHA256) and the update server's origin (CVII_UPDATE_ORIGIN,
# "https://<host>[:<port>]"). A build with test seams falls back to the committed test key, the test stand-in's
# digest and a placeholder origin that never answers. A release build (CORVANE_TEST_SEAMS=OFF) refuses to configure
# unless all three are given, from the cache (the release preset passes the environment's values) or else from the
# settings file CVII_RELEASE_SETTINGS, and refuses the test key, whose private half is in the repository, the
# stand-in's digest, and an origin whose host is a ".invalid" name.
#
# The settings file lies outside the source tree and holds NAME=VALUE lines (blank lines and lines starting with #
# are skipped), so a shell can source the same file:
#   CVII_SIGNING_PUBLIC_KEY=<64 hex digits>
#   CVII_DDRESCUE_SHA256=<64 lower-case hex digits>
#   CVII_UPDATE_ORIGIN=https://<host>[:<port>]
# A value given in the cache wins over the file's.

set(cvii_test_signing_public_key "4495d0db96fdca2f2ea9002b7ab5bd1083037aa9936285d860f98f2d0ee026cd")
set(CVII_RELEASE_SETTINGS "" CACHE FILEPATH
    "A file outside the repository with CVII_SIGNING_PUBLIC_KEY=..., CVII_DDRESCUE_SHA256=... and CVII_UPDATE_ORIGIN=... lines")

# Reads the settings file into the three variables of this directory, for each one not given in the cache.
function(cvii_read_release_settings file)
    cmake_path(ABSOLUTE_PATH file NORMALIZE OUTPUT_VARIABLE absolute)
    cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${absolute}" NORMALIZE inside)
    if(inside)
        message(FATAL_ERROR "CVII_RELEASE_SETTINGS must name a file outside the repository, not ${absolute}.")
    endif()
    if(NOT EXISTS "${absolute}" OR IS_DIRECTORY "${absolute}")
        message(FATAL_ERROR "CVII_RELEASE_SETTINGS names ${absolute}, which is not a readable file.")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${absolute}")
    file(STRINGS "${absolute}" lines)
    foreach(line IN LISTS lines)
        if(line MATCHES "^[ \t]*(#.*)?$")
            continue()
        endif()
        if(NOT line MATCHES
           "^[ \t]*(CVII_SIGNING_PUBLIC_KEY|CVII_DDRESCUE_SHA256|CVII_UPDATE_ORIGIN)[ \t]*=[ \t]*\"?([^\" \t]*)\"?[ \t]*$")
            message(FATAL_ERROR "CVII_RELEASE_SETTINGS: the line \"${line}\" is not CVII_SIGNING_PUBLIC_KEY=..., "
                                "CVII_DDRESCUE_SHA256=... or CVII_UPDATE_ORIGIN=....")
        endif()
        if("${${CMAKE_MATCH_1}}" STREQUAL "")
            set(${CMAKE_MATCH_1} "${CMAKE_MATCH_2}" PARENT_SCOPE)
        endif()
    endforeach()
endfunction()

if(CVII_RELEASE_SETTINGS)
    cvii_read_release_settings("${CVII_RELEASE_SETTINGS}")
endif()

string(TOLOWER "${CVII_SIGNING_PUBLIC_KEY}" cvii_signing_public_key)
if(NOT CORVANE_TEST_SEAMS)
    file(SHA256 "${CMAKE_SOURCE_DIR}/tests/fixtures/drive/ddrescue" cvii_standin_ddrescue_sha256)
    if(cvii_signing_public_key STREQUAL "")
        message(FATAL_ERROR "A release build needs CVII_SIGNING_PUBLIC_KEY, the hex of the maker's Ed25519 public "
                            "key, from the environment or the settings file CVII_RELEASE_SETTINGS (see README.md).")
    elseif(cvii_signing_public_key STREQUAL cvii_test_signing_public_key)
        message(FATAL_ERROR "CVII_SIGNING_PUBLIC_KEY is the public half of tests/fixtures/signing/test-key.pem, whose "
                            "private half is in the repository: a release build needs the maker's own key.")
    elseif("${CVII_DDRESCUE_SHA256}" STREQUAL "")
        message(FATAL_ERROR "A release build needs CVII_DDRESCUE_SHA256, the SHA-256 of the ddrescue program it ships, "
                            "from the environment or the settings file CVII_RELEASE_SETTINGS (see README.md).")
    elseif(CVII_DDRESCUE_SHA256 STREQUAL cvii_standin_ddrescue_sha256)
        message(FATAL_ERROR "CVII_DDRESCUE_SHA256 is the digest of the test stand-in tests/fixtures/drive/ddrescue: a "
                            "release build needs the digest of the ddrescue program it ships.")
    elseif("${CVII_UPDATE_ORIGIN}" STREQUAL "")
        message(FATAL_ERROR "A release build needs CVII_UPDATE_ORIGIN, the update server's origin "
                            "(https://<host>[:<port>]), from the environment or the settings file "
                            "CVII_RELEASE_SETTINGS (see README.md).")
    endif()
elseif(cvii_signing_public_key STREQUAL "")
    set(cvii_signing_public_key "${cvii_test_signing_public_key}")
endif()

# The update origin: an https origin alone (no path, no user, no trailing "/"), since the feed's and the download's
# addresses are this text followed by their paths; a ".invalid" host names a server that can never answer.
if("${CVII_UPDATE_ORIGIN}" STREQUAL "" AND CORVANE_TEST_SEAMS)
    set(cvii_update_origin "https://updates.corvane.invalid")
else()
    set(cvii_update_origin "${CVII_UPDATE_ORIGIN}")
    string(TOLOWER "${CVII_UPDATE_ORIGIN}" cvii_lower_update_origin)
    if(NOT cvii_lower_update_origin MATCHES "^https://([a-z0-9]([a-z0-9.-]*[a-z0-9])?|\\[[0-9a-f:.]+\\])(:[1-9][0-9]?[0-9]?[0-9]?[0-9]?)?$")
        message(FATAL_ERROR "CVII_UPDATE_ORIGIN \"${CVII_UPDATE_ORIGIN}\" is not an https origin "
                            "(https://<host>[:<port>], nothing after the host and port).")
    endif()
    if(NOT CORVANE_TEST_SEAMS AND cvii_lower_update_origin MATCHES "^https://([^:/]*\\.)?invalid\\.?(:[0-9]+)?$")
        message(FATAL_ERROR "CVII_UPDATE_ORIGIN \"${CVII_UPDATE_ORIGIN}\" names a \".invalid\" host, which never "
                            "answers: a release build needs the maker's update server.")
    endif()
endif()
string(LENGTH "${cvii_signing_public_key}" cvii_signing_public_key_length)
if(NOT cvii_signing_public_key MATCHES "^[0-9a-f]+$" OR NOT cvii_signing_public_key_length EQUAL 64)
    message(FATAL_ERROR "CVII_SIGNING_PUBLIC_KEY must be 64 hexadecimal digits (the raw 32-byte Ed25519 public key).")
endif()
# A key that is not a point of the curve's main group of prime order (64 zeros, the points of small order, a point
# with a small-order part, an encoding that is not canonical) trusts signatures forged without any private key. The
# signature tool's own check decides (platform/tools/codesign/KeyPoint.h), built and run here once for each key.
find_package(OpenSSL REQUIRED)
set(cvii_key_check_result "cvii_signing_key_check_${cvii_signing_public_key}")
if(NOT DEFINED ${cvii_key_check_result})
    try_run(${cvii_key_check_result} cvii_signing_key_check_compiled
        SOURCES "${CMAKE_SOURCE_DIR}/cmake/SigningKeyCheck.cpp" "${CMAKE_SOURCE_DIR}/platform/tools/codesign/KeyPoint.cpp"
        CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${CMAKE_SOURCE_DIR}"
        LINK_LIBRARIES OpenSSL::Crypto
        CXX_STANDARD 20
        COMPILE_OUTPUT_VARIABLE cvii_signing_key_check_output
        ARGS "${cvii_signing_public_key}")
    if(NOT cvii_signing_key_check_compiled)
        unset(${cvii_key_check_result} CACHE)
        message(FATAL_ERROR "The check of CVII_SIGNING_PUBLIC_KEY could not be built:\n${cvii_signing_key_check_output}")
    endif()
endif()
if(NOT "${${cvii_key_check_result}}" STREQUAL "0")
    message(FATAL_ERROR "CVII_SIGNING_PUBLIC_KEY ${cvii_signing_public_key} is not an Ed25519 public key of full order "
                        "(a canonical point of the curve's prime-order group): signatures under it could be forged. "
                        "Give the public half of the maker's key (bash scripts/release-key.sh KEY.pem).")
endif()
