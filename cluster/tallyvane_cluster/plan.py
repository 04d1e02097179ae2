"""The tasks of a count, in the listing's order."""

from dataclasses import dataclass

# Whole files are grouped into tasks of about the piece size, but of no less
# than this when the work is small, so that a task is worth its start, ...
MIN_TASK_BYTES = 1 << 20
# ... of at most this many files, so that a failing task's files are counted
# one by one in reasonable time, ...
MAX_TASK_FILES = 200
# ... and into at least this many tasks per worker thread when there are
# enough bytes, so that the last tasks do not leave the other threads idle.
TASKS_PER_THREAD = 4
# The pieces of all files together are at most this many per worker thread,
# whatever the piece size asked for: a piece costs a task and a start of the
# counter, and more pieces than this add no parallelism, while a tiny piece
# size on a large file would make more tasks than the driver can hold.
PIECES_PER_THREAD = 64


@dataclass
class Task:
    files: list  # indices into the listing: several whole files, or one for a piece
    piece: bytes = None  # b"START:END" or b"START:" (the last piece of its file)


def pieces(size, piece_size):
    """The bounds of the pieces of a plain file larger than two pieces; the
    last piece runs to the end of the file as the worker finds it."""
    count = size // piece_size
    bounds = [b"%d:%d" % (k * piece_size, (k + 1) * piece_size) for k in range(count - 1)]
    return bounds + [b"%d:" % ((count - 1) * piece_size)]


def plan(files, piece_size, threads):
    """Tasks covering the files (files.LogFile) in order: a plain file above
    two pieces as pieces, the other files in groups."""

    plain = [f.size if f.format == "plain" and f.size is not None else 0 for f in files]
    # Larger pieces than asked for, when those asked for would be too many.
    split_bytes = sum(size for size in plain if size > 2 * piece_size)
    piece_size = max(piece_size, -(-split_bytes // (PIECES_PER_THREAD * max(threads, 1))))
    split = [size > 2 * piece_size for size in plain]
    whole_bytes = sum(f.size or 0 for f, s in zip(files, split) if not s)
    per_task = -(-whole_bytes // (TASKS_PER_THREAD * max(threads, 1)))
    target = min(piece_size, max(per_task, MIN_TASK_BYTES))
    tasks, group, group_bytes = [], [], 0
    for i, f in enumerate(files):
        size = f.size or 0
        # A task's files share one folder (the counter's --folder).
        if group and (split[i] or group_bytes + size > target or len(group) == MAX_TASK_FILES or
                      f.absolute != files[group[0]].absolute):
            tasks.append(Task(group))
            group, group_bytes = [], 0
        if split[i]:
            tasks += [Task([i], piece) for piece in pieces(f.size, piece_size)]
        else:
            group.append(i)
            group_bytes += size
    if group:
        tasks.append(Task(group))
    return tasks
