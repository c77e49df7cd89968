// Keeps wardend_core buildable while it has no sources yet.
