// The scan dialog commits through the library's one way of putting cards into a folder.
export * from '../library/cardCommit'
