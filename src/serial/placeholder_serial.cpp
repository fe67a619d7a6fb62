// Placeholder so the library has a source until its code lands; delete when adding real sources.
