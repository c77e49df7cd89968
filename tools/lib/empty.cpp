// Keeps libtixtools buildable while it has no back-end yet.
