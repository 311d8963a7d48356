# VELMORA_SANITIZE selects the sanitizer build:
#   ON      AddressSanitizer + UndefinedBehaviorSanitizer
#   thread  ThreadSanitizer (data races, lock-order inversions); it cannot be
#           combined with AddressSanitizer, so it is a build of its own.
#   OFF     none
string(TOLOWER "${VELMORA_SANITIZE}" velmora_sanitize)
if(velmora_sanitize STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(VELMORA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()
