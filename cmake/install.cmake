# Install rules and the CMake package; completed together with the tool.
