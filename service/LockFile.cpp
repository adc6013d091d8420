// CLockFile
