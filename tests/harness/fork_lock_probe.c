/* A 32-bit Linux program (run under qemu-user here) that forks while its
 * other threads read and write a pipe; each child closes a descriptor and
 * ends, as Wine's process start does before it executes the new program.
 *
 *   fork_lock_probe FORKS THREADS STUCK_SECONDS
 *
 * Prints "no stuck child in FORKS forks" and ends with 0, or, as soon as a
 * child has not ended after STUCK_SECONDS, "stuck child PID at fork N" and
 * ends with 3, leaving that child as it is.
 *
 *   fork_lock_probe hang
 *
 * A real hang, for contrast: prints "hanging", then waits forever on a lock
 * of its own (in the program's memory, not the emulator's). */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static int pipe_fds[2];
static pthread_mutex_t own_lock = PTHREAD_MUTEX_INITIALIZER;

static void* Churn(void* unused) {
  char byte = 0;
  (void)unused;
  for (;;) {
    if (write(pipe_fds[1], &byte, 1) != 1 || read(pipe_fds[0], &byte, 1) != 1) return NULL;
  }
}

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "hang") == 0) {
    pthread_mutex_lock(&own_lock);
    printf("hanging\n");
    fflush(stdout);
    pthread_mutex_lock(&own_lock);
    return 1;
  }
  if (argc != 4) {
    fprintf(stderr, "usage: fork_lock_probe FORKS THREADS STUCK_SECONDS\n");
    return 2;
  }
  const int forks = atoi(argv[1]), threads = atoi(argv[2]), stuck_seconds = atoi(argv[3]);
  if (pipe(pipe_fds) != 0) return 1;
  for (int i = 0; i < threads; ++i) {
    pthread_t thread;
    if (pthread_create(&thread, NULL, Churn, NULL) != 0) return 1;
  }
  for (int i = 0; i < forks; ++i) {
    const pid_t child = fork();
    if (child == 0) {
      const int copy = dup(0);
      if (copy >= 0) close(copy);
      _exit(0);
    }
    if (child < 0) return 1;
    const time_t start = time(NULL);
    int status;
    while (waitpid(child, &status, WNOHANG) == 0) {
      if (time(NULL) - start > stuck_seconds) {
        printf("stuck child %d at fork %d\n", (int)child, i);
        return 3;
      }
      usleep(1000);
    }
  }
  printf("no stuck child in %d forks\n", forks);
  return 0;
}
