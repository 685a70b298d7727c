# Stages the engine's resource folder beside the executables (<build>/resources), laid out as an
# installed package's <prefix>/lib/nuvak/resources: `node` (a link to the system's Node), the
# stand-in `engine.bundle.cjs`, empty `node_modules/` and `chromium/`, and the stub desktop agent.
find_program(NUVAK_NODE NAMES node nodejs REQUIRED)
set(NUVAK_STAGED_RESOURCES ${CMAKE_BINARY_DIR}/resources)
file(GLOB_RECURSE NUVAK_ENGINE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/engine/src/*.js)

add_custom_command(
  OUTPUT ${NUVAK_STAGED_RESOURCES}/engine.bundle.cjs
  COMMAND ${NUVAK_NODE} ${CMAKE_SOURCE_DIR}/engine/scripts/build.cjs
          --out ${NUVAK_STAGED_RESOURCES}/engine.bundle.cjs
  DEPENDS ${NUVAK_ENGINE_SOURCES} ${CMAKE_SOURCE_DIR}/engine/scripts/build.cjs
  COMMENT "Building the stand-in engine into ${NUVAK_STAGED_RESOURCES}")

add_custom_target(engine_resources ALL
  DEPENDS ${NUVAK_STAGED_RESOURCES}/engine.bundle.cjs
  COMMAND ${CMAKE_COMMAND} -E make_directory ${NUVAK_STAGED_RESOURCES}/node_modules
          ${NUVAK_STAGED_RESOURCES}/chromium
  COMMAND ${CMAKE_COMMAND} -E create_symlink ${NUVAK_NODE} ${NUVAK_STAGED_RESOURCES}/node
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_SOURCE_DIR}/engine/agent/nuvak-desktop-agent
          ${NUVAK_STAGED_RESOURCES}/nuvak-desktop-agent)

add_dependencies(nuvak engine_resources)
add_dependencies(nuvak_tests engine_resources)
target_compile_definitions(nuvak_tests PRIVATE
  NUVAK_STAGED_RESOURCES="${NUVAK_STAGED_RESOURCES}"
  NUVAK_ENGINE_AGENT="${CMAKE_SOURCE_DIR}/engine/agent/nuvak-desktop-agent")
