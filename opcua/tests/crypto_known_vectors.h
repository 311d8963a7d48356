// Known vectors for the RSA primitives, made once with OpenSSL's command line
// over a fixed 2048-bit key (kept here, used for nothing else):
//
//   openssl genrsa -traditional -out key.pem 2048
//   printf 'server certificate + server nonce' > msg.txt
//   openssl dgst -sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32
//       -sigopt rsa_mgf1_md:sha256 -sign key.pem -out pss32.bin msg.txt
//   openssl dgst -sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:20
//       -sign key.pem -out pss20.bin msg.txt
//   printf 'length + password + server nonce' > plain.txt
//   openssl pkey -in key.pem -pubout -out pub.pem
//   openssl pkeyutl -encrypt -pubin -inkey pub.pem -pkeyopt rsa_padding_mode:oaep
//       -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_mgf1_md:sha256 -in plain.txt -out oaep256.bin
//   openssl pkeyutl -encrypt -pubin -inkey pub.pem -pkeyopt rsa_padding_mode:oaep
//       -in plain.txt -out oaep1.bin
#pragma once

namespace opcua::crypto::testing {

inline constexpr const char* kKnownKeyPem =
    "-----BEGIN RSA PRIVATE KEY-----\n"
    "MIIEpAIBAAKCAQEA0mifA4fT1ymceuw0pHdZTuiZ1ZPd4PCabjtnF49QXwONoKY+\n"
    "7GuKqwkQjRgmJZ3KnbykIx5HWTOTOHIT3J2UlMqtzH7rjm/JGlzyKc8mYoO4m24Z\n"
    "4M8NpjWgFQkZCs1vCFzRPaJ992g18rmqcn5cWHLx6I3MK7jgfrX6JF8l3t8Hj3Bn\n"
    "BAetgUzMKDkYsr4q7cG2LvRAzs2M+Y40Sh/GARHTTEQuYC/ZqZEaeXJOXL4jGRo5\n"
    "TTH8IaA+4Aa7LT9d+FnCn7eVFR+5oRoRbPirmaWuXwKj24Qkn1kAvjz25lNnhJJ1\n"
    "KCLtcqqHL1mCsBS0YmEX5YKLfZ0z9rcHeK16OwIDAQABAoIBAAfLkHiVA6gpBn8X\n"
    "WSvusARYYbqj68h1oYML+FnLGXMrsoeNIS+pHE4R2+ceSeuC2QrW/k2+xW3slzu0\n"
    "HkBCJksM5zt4SEnSomSzpNUfs5BayPAZOCQ4B41s1y1wVNktmzt4FNhvuLL9zWHc\n"
    "tw/e1pUATS4Mcs/73XVUUJwgWkrTbzx93eDVWPBhXWC5vNLWL6cyWT8GxrD5lMP4\n"
    "P5fgsRXzAHV/Yoj6M+w4129hbWdgI6eMtIs4CwvhL8fBLOg6+Q41KHb9UVgkdbCa\n"
    "X2yC79mfL/S6cXWPpRBi+m2qsEnzTL+Ia3Kfiqh42aQMnbOo9tsRwOhHbsjn8KOQ\n"
    "zLEH+OECgYEA97r51CIjDglvX7yqG+5AOEYaRpu+yjePcMBd2KcEpgeAHzcs377B\n"
    "uGKIG4Fg8pFX2kgqD98AzThm84pnN+pKRTBpE849qFE5g16UnH3xFuHvn6Q8Et4b\n"
    "mJFHH+9qcU7pclnd7gicPZcrvxszeoMANJIZzmpfl0XyYrsW62fDR2cCgYEA2W60\n"
    "vgmebRkmnzsmpxeuL6mNPan7FMWbIfbeKduXBEhtLeoW4cgnLoSHjlbeqpOQ+6td\n"
    "Yl/KdcXFxYqpkJv1YgpXupyR7eBjRwSEnEYVCed4UPPhU9YRz/Pqx9tbYhju8ep6\n"
    "AzesFlceZo97djkHlOW5KTbHHKtcNakgtxNgFg0CgYBr2ecyR7pjPhBS6dxVVKB4\n"
    "32xJGT0y5IV6XQV+cRhBADrzXB4ZOv8zuxHuh6Ehec15prlJN5ktv0Ry+up9GW9E\n"
    "OBNHIB8PzGzxmJeymdIAWFTud53/yNrSzUzdxmnc8rIHqsBIBU+gMNRG2xzKVYYd\n"
    "XQ4HI6CCR12DRlhwHDiUOQKBgQDGIvzvhAJrdpTcW2GwuIKRildcDu7vkdb5T2ZK\n"
    "DIIEdB+RzJTHcMZLvJdunTjRhiGDRTiW8aWkRvIfPmmgjo5Aph4lvpG4jFbLm5Fg\n"
    "evinCth4JJV7+UJIFwUm1Hzk2sW7i6leDzhxLzhTy4J9TCDdja16oiE1ve4MNC/M\n"
    "xQo1bQKBgQC0ITl/rUyOUfjyooQmncO3EPlk48rLZpZhwEEQKOda2W8Zd0y7/r5/\n"
    "8AfjMquHKa9HjyljEQtq5sdwJPaMxrk0dSowpJIrnbFBhogeDjmqAfaEj1liNo83\n"
    "FX4GX520F+3wr3TwARZLCwI+YGBXwkmNU2pxZYf4c72KBHf/EajdEw==\n"
    "-----END RSA PRIVATE KEY-----\n";

inline constexpr const char* kKnownSignedText = "server certificate + server nonce";
inline constexpr const char* kKnownPlainText = "length + password + server nonce";

// RSA-PSS, SHA-256, MGF1-SHA-256, salt of 32 bytes, over kKnownSignedText.
inline constexpr const char* kKnownPssSalt32Hex =
    "8bb9a94317ed9469eb1fe18d5be681b7992050264fa63d929000a770f779e853cb4ba5424e8d3ddc94d1ff662506d3af"
    "d74bd4bdff805b01ee711ccc7337f4ee71bea36764826c4ba74b4942e91bedbdea16a5ed5c11b06a9a3cd4330d33fc44"
    "a1eb2f21964b21bcc49d4d2b7b5d6f55cfdc6c9b5dee88a25db1f74eec598b709d03f582fb749f166f53c4b1ed64f206"
    "defc8437441399bdc266aa27dc1b3e3e4a346e71302005df1af8fcc85390291d6650adb6e83ee24467776b771fccc7b2"
    "55ee8fd5f80ce91d5485f0928e626f1a1cf9e6825f4a28ecf2d814b6691c1fc2b0dbba5f8ce08468dbe642997232fc91"
    "e7d5bacaca736937605e50afa0417e33";
// The same with a salt of 20 bytes: valid PSS, but not this policy's.
inline constexpr const char* kKnownPssSalt20Hex =
    "5c861a68a8fe7ce1345cc69602c4112a5d03a0afa5b1c7cc022dc0aa59b956b81c409b5f046e903ef68a73373046c08d"
    "d563ff37f0a4e4a02ac2e149061c1f746ea530169da74684b97437339bdddaad4a3ce29dd7224c8405bfbd2a1975ce20"
    "5695b1c796c9580f6d19719b4c74286ae76812d5aaca397ad67df06cde83e395153e1a278e5db77df50bcb56a9baa571"
    "bef6bbe94fdfc3fc9607d3b4da94eb01339b571ffe64b6858e3a4a635a660009af8df03001c89c7e7bda901c9b8a32ba"
    "ae6f71207656d9e761495cca7f6fa27e2e94196cf073787348fc525a09eefb6c3b8cb22a075e5eab8b675d2374980bed"
    "f043ea51ae3d16f9246f3ff38d08bef8";
// RSA-OAEP with SHA-256 and MGF1-SHA-256 of kKnownPlainText.
inline constexpr const char* kKnownOaepSha256Hex =
    "579f442356fbca555ab7fa9b712a8b666e018dc7db9517e510d42ecb349dc9da435b22b30d529b1af946e7505c9b9d6f"
    "d8ae6e55631c04114cd5b544f05864a328f6115e2fe20ecd25acab991ba2b3acef33934d8f18a8131d0677986815431c"
    "b609f168cc830d64336c44170d0959bd7555355cc492c7aa50df9cc0fa68bcd4bb75c89be0e0ce2741216a40fb2d1477"
    "8adec87b555af55907667fc89110f21e8d989a51fcb402a1e789fbdb29c32535a7b61240eb5bd05244c241016a523e0b"
    "f31ddf45864f06a618678621199edc32530629c584847b8e5b339b520ebce3dd3152dc540317bd916eeb6485679d49a1"
    "90188ba32be8c857fafe9d30759b74e4";
// RSA-OAEP with SHA-1 of kKnownPlainText.
inline constexpr const char* kKnownOaepSha1Hex =
    "3e916f6ab2fca522ec4e5d08b7a46e4cec27bbc068ac9af875cecaeec2429e77a12353423a7101a8064d70524e044671"
    "06884839b79d75cc00abeb7b538e27dfe58a5d205caccea65094d988d2ff6d4e3d37d5b8f8d4bedda5038436e170e8a7"
    "d1adcd9f1f73e6c15dc604f51b1a37bbaebb66d4543f38625ae933ccec5a41ad250c061efc9c867f1c386bffc1ccd69f"
    "c618f5d87d2c40c183f2c2584402599a4432a0e0a85046af0134e0c5b0eebe5c7a124d266852374dec730350fee0812f"
    "424a08956a92ab5ee58da08afa825f343a861944a1b1e0224607ee97543c9569a140365eba0e2ed7208ac0dd0d9f394a"
    "aee95927017b6236275fd0c0a0053b36";

}  // namespace opcua::crypto::testing
