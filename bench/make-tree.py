#!/usr/bin/env python3
# Generates the ~300 MB mixed tree the zip benchmarks use: large text files, incompressible
# files and a few thousand small files in nested folders. Usage: make-tree.py FOLDER
import os, random, sys
root = sys.argv[1]
rng = random.Random(42)
words = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 10))) for _ in range(5000)]
os.makedirs(f"{root}/text")
for i in range(4):  # 4 x 40 MB of text
    with open(f"{root}/text/book{i}.txt", "w") as f:
        size = 0
        while size < 40 << 20:
            line = ' '.join(rng.choice(words) for _ in range(12)) + f' {size}\n'
            f.write(line)
            size += len(line)
os.makedirs(f"{root}/random")
for i in range(3):  # 3 x 70 MB that does not compress
    with open(f"{root}/random/blob{i}.bin", "wb") as f:
        f.write(os.urandom(70 << 20))
for i in range(3000):  # 3000 small files in nested folders
    folder = f"{root}/small/{i % 30}/{i % 7}"
    os.makedirs(folder, exist_ok=True)
    size = rng.randint(512, 16384)
    with open(f"{folder}/file{i}.dat", "wb") as f:
        f.write(os.urandom(size) if i % 3 == 0 else (' '.join(rng.choice(words) for _ in range(size // 6))).encode()[:size])
