# The model bundle: one <name>.mlmodelc folder per network, each holding
# model.tflite. scripts/setup.sh downloads the networks into the data cache;
# they are copied into the build tree here and installed beside the library.
set(ZOL_GENERAL_NETWORK "${ZOL_DATA_CACHE}/models/selfie_segmentation.tflite")
set(ZOL_LANDSCAPE_NETWORK "${ZOL_DATA_CACHE}/models/selfie_segmentation_landscape.tflite")
set(ZOL_SAMPLE_DIR "${ZOL_DATA_CACHE}/images")

if(EXISTS "${ZOL_GENERAL_NETWORK}")
  foreach(model bokeh bokeh_small)
    configure_file("${ZOL_GENERAL_NETWORK}"
                   "${ZOL_BUILD_MODEL_DIR}/${model}.mlmodelc/model.tflite" COPYONLY)
    install(FILES "${ZOL_GENERAL_NETWORK}" RENAME model.tflite
            DESTINATION "${ZOL_INSTALL_MODEL_SUBDIR}/${model}.mlmodelc"
            COMPONENT runtime)
  endforeach()
else()
  message(WARNING "No networks in ${ZOL_DATA_CACHE}/models: run scripts/setup.sh first")
endif()
if(EXISTS "${ZOL_LANDSCAPE_NETWORK}")
  configure_file("${ZOL_LANDSCAPE_NETWORK}"
                 "${ZOL_BUILD_MODEL_DIR}/selfie_segmentation_landscape.tflite" COPYONLY)
  install(FILES "${ZOL_LANDSCAPE_NETWORK}" DESTINATION "${ZOL_INSTALL_MODEL_SUBDIR}"
          COMPONENT runtime)
endif()
