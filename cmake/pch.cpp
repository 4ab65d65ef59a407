// The source of qvpch, the target that makes the engine's precompiled header
// of standard headers for the libraries to reuse; it defines nothing.
