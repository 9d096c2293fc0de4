# Configures the project without test seams in throwaway build folders and checks that each missing or unusable
# release setting stops the configure with its sentence, and that complete settings from a file outside the
# repository pass. Run as: cmake -DSOURCE=<repo> -DWORK=<scratch folder> -P ReleaseSettingsCheck.cmake
cmake_minimum_required(VERSION 3.25)

# The settings files go to a folder of their own in the temporary folder: a file inside the repository (as the build
# folder usually is) is refused for its place.
if(DEFINED ENV{TMPDIR} AND IS_DIRECTORY "$ENV{TMPDIR}")
    set(temporary "$ENV{TMPDIR}")
else()
    set(temporary "/tmp")
endif()
string(RANDOM LENGTH 12 suffix)
set(FILES "${temporary}/cvii-release-settings-${suffix}")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}" "${FILES}")
# The public half of a key made for this check alone (its private half was thrown away).
set(key "a6d79a662c064554d91205a7c4fddd2515ead5f5f94bec2c0ebeb4fa2c709e9a")
set(digest "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90")
set(origin "https://updates.example.net:8443")
set(test_key "4495d0db96fdca2f2ea9002b7ab5bd1083037aa9936285d860f98f2d0ee026cd")
file(SHA256 "${SOURCE}/tests/fixtures/drive/ddrescue" standin_digest)

# configure(<name> <expected output regex or "PASS"> <cache arguments>...): every case configures the same build
# folder (the compilers are found once) and gives all four settings, empty unless the case names them.
function(configure name expected)
    set(binary "${WORK}/build")
    set(given -DCVII_SIGNING_PUBLIC_KEY= -DCVII_DDRESCUE_SHA256= -DCVII_UPDATE_ORIGIN= -DCVII_RELEASE_SETTINGS=)
    # The environment's own release settings must not leak into the cases.
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env --unset=CVII_SIGNING_PUBLIC_KEY --unset=CVII_DDRESCUE_SHA256
                --unset=CVII_UPDATE_ORIGIN --unset=CVII_RELEASE_SETTINGS
                ${CMAKE_COMMAND} -S "${SOURCE}" -B "${binary}" -G Ninja -DCORVANE_TEST_SEAMS=OFF
                -DCVII_BENCHMARKS=OFF ${given} ${ARGN}
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    string(REGEX REPLACE "[ \t\r\n]+" " " text "${out} ${err}")
    if(expected STREQUAL "PASS")
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "${name}: the configure failed:\n${text}")
        endif()
        file(READ "${binary}/generated/cvii/BuildSettings.h" settings)
        if(NOT settings MATCHES "kSigningPublicKey = \"${key}\"" OR NOT settings MATCHES "kDdrescueSha256 = \"${digest}\""
           OR NOT settings MATCHES "kUpdateOrigin = \"${origin}\"")
            message(FATAL_ERROR "${name}: the built settings do not carry the given key, digest and origin:\n${settings}")
        endif()
    elseif(status EQUAL 0 OR NOT text MATCHES "${expected}")
        message(FATAL_ERROR "${name}: expected a refusal matching \"${expected}\", got status ${status}:\n${text}")
    endif()
    message(STATUS "${name}: as expected")
endfunction()

configure(nothing "A release build needs CVII_SIGNING_PUBLIC_KEY")
configure(test-key "CVII_SIGNING_PUBLIC_KEY is the public half of tests/fixtures/signing/test-key.pem"
          -DCVII_SIGNING_PUBLIC_KEY=${test_key} -DCVII_DDRESCUE_SHA256=${digest})
string(TOUPPER "${test_key}" upper_test_key)
configure(test-key-upper "CVII_SIGNING_PUBLIC_KEY is the public half of tests/fixtures/signing/test-key.pem"
          -DCVII_SIGNING_PUBLIC_KEY=${upper_test_key} -DCVII_DDRESCUE_SHA256=${digest})
configure(no-digest "A release build needs CVII_DDRESCUE_SHA256" -DCVII_SIGNING_PUBLIC_KEY=${key})
configure(standin-digest "CVII_DDRESCUE_SHA256 is the digest of the test stand-in"
          -DCVII_SIGNING_PUBLIC_KEY=${key} -DCVII_DDRESCUE_SHA256=${standin_digest})
# The update origin: required, an https origin alone, and never a ".invalid" host.
configure(no-origin "A release build needs CVII_UPDATE_ORIGIN" -DCVII_SIGNING_PUBLIC_KEY=${key}
          -DCVII_DDRESCUE_SHA256=${digest})
foreach(placeholder IN ITEMS "https://updates.corvane.invalid" "https://UPDATES.CORVANE.INVALID:443" "https://invalid")
    configure(invalid-origin-${placeholder} "names a \".invalid\" host" -DCVII_SIGNING_PUBLIC_KEY=${key}
              -DCVII_DDRESCUE_SHA256=${digest} -DCVII_UPDATE_ORIGIN=${placeholder})
endforeach()
foreach(malformed IN ITEMS "http://updates.example.net" "https://updates.example.net/" "https://updates.example.net/feed"
                           "https://user@updates.example.net" "updates.example.net" "https://updates.example.net:0")
    configure(malformed-origin-${malformed} "is not an https origin" -DCVII_SIGNING_PUBLIC_KEY=${key}
              -DCVII_DDRESCUE_SHA256=${digest} -DCVII_UPDATE_ORIGIN=${malformed})
endforeach()
configure(short-key "CVII_SIGNING_PUBLIC_KEY must be 64 hexadecimal digits" -DCVII_SIGNING_PUBLIC_KEY=abc123
          -DCVII_DDRESCUE_SHA256=${digest} -DCVII_UPDATE_ORIGIN=${origin})
# Keys that trust forgeries: the points of small order (64 zeros among them), a point with a small-order part, an
# encoding that is not canonical, a value that names no point.
foreach(weak IN ITEMS
        "0000000000000000000000000000000000000000000000000000000000000000"
        "0100000000000000000000000000000000000000000000000000000000000000"
        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"
        "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa"
        "eda74b60c25e9dcf108549695d9b526a637b430c6a7a187eff89767ac7994c39"
        "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"
        "0200000000000000000000000000000000000000000000000000000000000000")
    configure(weak-key-${weak} "CVII_SIGNING_PUBLIC_KEY ${weak} is not an Ed25519 public key of full order"
              -DCVII_SIGNING_PUBLIC_KEY=${weak} -DCVII_DDRESCUE_SHA256=${digest} -DCVII_UPDATE_ORIGIN=${origin})
endforeach()
# Refused by its place alone, before it is read (so the case need not write into the repository).
configure(file-inside "CVII_RELEASE_SETTINGS must name a file outside the repository"
          -DCVII_RELEASE_SETTINGS=${SOURCE}/.release-settings-check.tmp)
configure(file-missing "CVII_RELEASE_SETTINGS names .* which is not a readable file"
          -DCVII_RELEASE_SETTINGS=${FILES}/absent.env)
file(WRITE "${FILES}/bad.env" "CVII_SIGNING_PUBLIC_KEY=${key}\nexport PATH=/tmp\n")
configure(file-bad-line "CVII_RELEASE_SETTINGS: the line \"export PATH=/tmp\"" -DCVII_RELEASE_SETTINGS=${FILES}/bad.env)
file(WRITE "${FILES}/release.env" "# the maker's settings\n\nCVII_SIGNING_PUBLIC_KEY=${key}\nCVII_DDRESCUE_SHA256=\"${digest}\"\n"
                                   "CVII_UPDATE_ORIGIN=${origin}\n")
configure(file-complete PASS -DCVII_RELEASE_SETTINGS=${FILES}/release.env)
# A value given in the cache wins over the file's: the test key given beside a good file is still refused.
configure(cache-over-file "CVII_SIGNING_PUBLIC_KEY is the public half" -DCVII_RELEASE_SETTINGS=${FILES}/release.env
          -DCVII_SIGNING_PUBLIC_KEY=${test_key})
file(REMOVE_RECURSE "${WORK}" "${FILES}")
