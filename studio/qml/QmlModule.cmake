# The QML module "Glyphory.Studio" on glyphory_studio: the theme kit, the brand items and the
# screens' components. The C++ types marked QML_ELEMENT in studio/ register with it. A program
# links glyphory_studioplugin and imports it with Q_IMPORT_QML_PLUGIN(Glyphory_StudioPlugin);
# the files lie under qrc:/qt/qml/Glyphory/Studio.
# Global, so that checks made at the top level (the include rule) can read the targets.
set(CMAKE_FIND_PACKAGE_TARGETS_GLOBAL ON)
find_package(Qt6 6.4 REQUIRED COMPONENTS Qml Quick QuickControls2 Widgets)
target_link_libraries(glyphory_studio PUBLIC Qt6::Qml Qt6::Quick Qt6::Widgets)

file(GLOB glyphory_qml_files CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
  ${CMAKE_CURRENT_SOURCE_DIR}/qml/*.qml)
# The lesson screen's components (studio/qml/lesson/).
file(GLOB glyphory_lesson_qml_files CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
  ${CMAKE_CURRENT_SOURCE_DIR}/qml/lesson/*.qml)
list(APPEND glyphory_qml_files ${glyphory_lesson_qml_files})
foreach(file ${glyphory_qml_files})
  get_filename_component(name ${file} NAME)
  set_source_files_properties(${file} PROPERTIES QT_RESOURCE_ALIAS ${name})
endforeach()
set_source_files_properties(qml/Theme.qml PROPERTIES QT_QML_SINGLETON_TYPE TRUE)

qt_add_qml_module(glyphory_studio
  URI Glyphory.Studio
  VERSION 1.0
  RESOURCE_PREFIX /qt/qml
  OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/qml/Glyphory/Studio
  QML_FILES ${glyphory_qml_files}
  NO_LINT)
# The generated registrations include each QML_ELEMENT header by its bare name; only that file
# gets the folders of those headers, so nothing else can include by bare name.
file(GLOB_RECURSE glyphory_qml_headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/screens/*.h
  ${CMAKE_CURRENT_SOURCE_DIR}/app/*.h)
set(glyphory_qml_header_dirs "")
foreach(header ${glyphory_qml_headers})
  get_filename_component(dir ${header} DIRECTORY)
  list(APPEND glyphory_qml_header_dirs ${dir})
endforeach()
list(REMOVE_DUPLICATES glyphory_qml_header_dirs)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/glyphory_studio_qmltyperegistrations.cpp
  PROPERTIES INCLUDE_DIRECTORIES "${glyphory_qml_header_dirs}")
