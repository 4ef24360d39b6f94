# The punctuation model's installation script, run on the test fixtures.
add_test(NAME install_pcs_model
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/scripts/install_pcs_model_test.sh
          ${CMAKE_SOURCE_DIR}/scripts/install_pcs_model.sh ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/pcs)
set_tests_properties(install_pcs_model PROPERTIES TIMEOUT 60)
