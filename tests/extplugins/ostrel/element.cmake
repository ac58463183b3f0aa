# The host element on a started host: its tree, the bins and projects it makes, interchange XML,
# selection, exports, properties and the raw dictionary access.
kv_add_test(ostrel_host_element_tree_test host_element_tree_test.cpp LIBS ostrel_core kavanta_host)
kv_add_test(ostrel_host_element_exports_test host_element_exports_test.cpp
  LIBS ostrel_core kavanta_host)
kv_add_test(ostrel_host_element_selection_test host_element_selection_test.cpp
  LIBS ostrel_core kavanta_host)
kv_add_test(ostrel_host_element_raw_test host_element_raw_test.cpp LIBS ostrel_core kavanta_host)
