# Warnings and Qt strictness shared by every target of ours.
add_library(velk_common_cfg INTERFACE)
target_compile_options(velk_common_cfg INTERFACE
  -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
target_compile_definitions(velk_common_cfg INTERFACE
  QT_NO_URL_CAST_FROM_STRING
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_NO_FOREACH
  QT_USE_QSTRINGBUILDER)
target_compile_features(velk_common_cfg INTERFACE cxx_std_20)
